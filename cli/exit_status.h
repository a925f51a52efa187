// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's exit statuses, which the library's results carry too.
#pragma once

namespace noise_reducer::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitDataError = 1,   // bad data or I/O: unreadable input, corrupt PNG, truncated stream, full disk
    kExitUsageError = 2,  // bad command line: unknown option, bad number, malformed --size or --config
};

}  // namespace noise_reducer::cli
