// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the tool's tests: PNG files of any colour type made with libpng,
// random pictures, the expected result computed with the portable core, a
// scratch folder, and running the tool as a process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/patch_frame.h"

namespace clitest {

// The everyday test frame: gradients with faint noise and noisy patches.
using testsupport::PatchFrame;

// A PNG in the file's own sample layout: rows of packed samples as libpng
// writes them for this colour type and bit depth (16-bit samples big-endian).
struct PngPicture {
    uint32_t width = 0, height = 0;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> rows;     // height rows of packed samples, no padding
    std::vector<uint8_t> palette;  // RGB triples for palette pictures
    std::vector<uint8_t> trns;     // palette alphas, or one grey / RGB key of 16-bit samples
    int32_t gamma = 0;             // gAMA in 1/100000, 0 for none
    bool chromaticities = false;   // cHRM with the Rec. 709 primaries
    int srgbIntent = -1;           // sRGB rendering intent, -1 for none
    std::vector<uint8_t> icc;      // iCCP profile, empty for none
};

// The ICC profile of samples/chelsea.png with another creation date, its
// colour space field set to "RGB " or "GRAY".
std::vector<uint8_t> SampleIccProfile(const char colourSpace[4]);

// Encodes the picture with libpng; aborts the test program on a libpng error.
std::vector<uint8_t> EncodePng(const PngPicture& picture);

// Random bytes from a fixed seed.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);

// The tool's promise for one frame, from the portable reference: filtered
// with fresh work buffers, with the rows reversed around it when bottomUp,
// and every fourth byte as in the input.
std::vector<uint8_t> ExpectedFrame(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint8_t low,
                                   uint8_t high, bool bottomUp);

// A fresh folder, removed with its content at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names in the folder, hidden ones included.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string stderrText;
    // The tool's peak resident memory; it also counts this process's pages
    // the child held between fork and exec, so it can only over-state.
    long peakRssKiB = 0;
};

struct RunSetup {
    std::string stdinPath = "/dev/null";
    std::string stdoutPath = "/dev/null";
    bool stdoutAppends = false;            // stdoutPath opened as a shell's >> opens it, not truncated
    std::vector<std::string> environment;  // "NAME=value" set for the tool, over the suite's own
    uint64_t fileSizeLimit = 0;            // RLIMIT_FSIZE for the tool, 0 for none (SIGXFSZ left at its default)
    std::vector<int> ignoredSignals;       // ignored when the tool starts (as nohup does SIGHUP); others at default
    bool stderrTerminal = false;           // stderr on a pseudo-terminal instead of a file
};

// The words that start the tool under test (tests/support/tool_under_test.h):
// the one built next to the tests, or NOISE_REDUCER_TEST_TOOL.
std::vector<std::string> ToolCommand();

// Runs the tool built next to the tests with these arguments.
RunResult RunTool(const std::vector<std::string>& args, const RunSetup& setup = RunSetup());

// The same in two halves, for a test that acts while the tool runs.
struct RunningTool {
    int pid = -1;
    int stderrFd = -1;
    bool terminal = false;  // stderrFd is the pseudo-terminal's master side
};
RunningTool StartTool(const std::vector<std::string>& args, const RunSetup& setup = RunSetup());
RunResult WaitTool(const RunningTool& tool);

}  // namespace clitest
