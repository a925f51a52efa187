// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/cli/test_support.h"

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/tool_under_test.h"
#include "tools/frame_reference.h"

using namespace noise_reducer;

// Builds test pictures and expected results in memory, moves bytes to and from files, and runs a
// command as a child process under controlled conditions. The PNG code hands libpng callbacks that
// work on byte vectors, so encoding needs no file. A run has two halves: StartTool prepares
// stderr, environment and arguments, forks and returns a handle, and WaitTool takes that handle,
// collects stderr and the exit status, and closes the descriptor. Setup failures that are checked
// in the test process abort it, while those in the child show up as exit status 127.
extern char** environ;

namespace clitest {
namespace {

// libpng calls this repeatedly with pieces of the file. The io pointer is the vector that
// EncodePng registered with png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A vector has nothing to flush, but the callback must exist: given a null one, libpng falls back
// to its stdio flush and would treat the io pointer as a FILE.
void NoFlush(png_structp) {}

void QuietWarning(png_structp, png_const_charp) {}

// Bits are rounded up to whole bytes, since a PNG row starts on a byte boundary. A 1-bit grey row
// of 9 pixels gives (9 + 7) / 8 = 2 bytes; a 16-bit RGB row of 20 pixels gives (960 + 7) / 8 =
// 120. Palette and grey pictures have one channel.
size_t RowBytes(const PngPicture& s) {
    const int channels = s.colorType == PNG_COLOR_TYPE_RGB          ? 3
                         : s.colorType == PNG_COLOR_TYPE_RGBA       ? 4
                         : s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                    : 1;
    return (size_t(s.width) * channels * s.bitDepth + 7) / 8;
}

}  // namespace

// The caller's rows must hold height times RowBytes bytes, because row addresses are computed from
// that without looking at the vector's size.
std::vector<uint8_t> EncodePng(const PngPicture& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in the calls below ends in the
    // abort.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "EncodePng: libpng failed\n");
        std::abort();
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Only whole triples become colours: 7 bytes give two, and the seventh is ignored.
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3) {
        palette.push_back(png_color{s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!s.trns.empty()) {
        if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
        } else {
            png_color_16 key{};
            // Joins two bytes, high one first: 0x12, 0x34 become 0x1234. A grey key therefore
            // needs 2 bytes in trns and an RGB key 6.
            auto sample = [&](size_t i) { return png_uint_16((s.trns[2 * i] << 8) | s.trns[2 * i + 1]); };
            if (s.colorType == PNG_COLOR_TYPE_GRAY) {
                key.gray = sample(0);
            } else {
                key.red = sample(0);
                key.green = sample(1);
                key.blue = sample(2);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    if (s.gamma != 0) png_set_gAMA_fixed(png, info, s.gamma);
    // In units of 1/100000, white point first: 31270 is x = 0.3127. Red, green and blue follow as
    // x, y pairs.
    if (s.chromaticities) png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    // Zero is a valid intent, which is why "none" is negative.
    if (s.srgbIntent >= 0) png_set_sRGB(png, info, s.srgbIntent);
    if (!s.icc.empty()) {
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, s.icc.data(), png_uint_32(s.icc.size()));
    }
    // Writes the chunks that precede the image data, so everything set on info has to be set
    // before this.
    png_write_info(png, info);
    // Gives 7 passes for Adam7 and 1 otherwise. Each pass is handed every full row, and libpng
    // picks out the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    const size_t rowBytes = RowBytes(s);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < s.height; ++y) {
            png_write_row(png, const_cast<png_bytep>(s.rows.data() + y * rowBytes));
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> SampleIccProfile(const char colourSpace[4]) {
    // A file that cannot be opened reads as empty; the first read callback then fails and leads to
    // the abort below.
    const std::vector<uint8_t> file = ReadFile(NOISE_REDUCER_SOURCE_DIR "/samples/chelsea.png");
    struct Reader {
        const std::vector<uint8_t>* data;
        size_t position;
    } reader{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "SampleIccProfile: cannot read samples/chelsea.png\n");
        std::abort();
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, size_t length) {
        Reader* r = static_cast<Reader*>(png_get_io_ptr(p));
        // png_error jumps to the setjmp above and does not return, so the copy never runs past the
        // end of the data.
        if (r->position + length > r->data->size()) png_error(p, "short");
        std::memcpy(out, r->data->data() + r->position, length);
        r->position += length;
    });
    png_read_info(png, info);
    png_charp name;
    int compression;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    // Without a profile the outputs are left alone: data stays null and length 0, which makes an
    // empty vector.
    png_get_iCCP(png, info, &name, &compression, &data, &length);
    // Copied because data points into memory owned by info, which is destroyed next.
    std::vector<uint8_t> profile(data, data + length);
    png_destroy_read_struct(&png, &info, nullptr);
    // An ICC profile starts with a 128-byte header and a 4-byte tag count. The check also catches
    // the empty vector and keeps the fixed offsets written below in range.
    if (profile.size() < 132) {
        std::fprintf(stderr, "SampleIccProfile: samples/chelsea.png has no ICC profile\n");
        std::abort();
    }
    std::memcpy(&profile[16], colourSpace, 4);
    // A changed creation date: no longer the well-known profile that libpng
    // treats specially, just a profile like any other.
    profile[25] ^= 1;
    return profile;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform. Each
// byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

std::vector<uint8_t> ExpectedFrame(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint8_t low,
                                   uint8_t high, bool bottomUp) {
    // The filter works in place, so it gets a copy and the caller can still compare with the
    // input.
    std::vector<uint8_t> work(frame);
    FilterLikeTheTool(work.data(), width, height, low, high, bottomUp);
    return work;
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/noise-reducer-test.XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, which afterwards holds the real
    // path.
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the program.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare two listings directly.
    std::sort(names.begin(), names.end());
    return names;
}

// A missing file and an empty one both give an empty vector; FileExists tells them apart.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> ToolCommand() { return tooltest::ToolUnderTest(); }

// The returned handle owns the stderr descriptor and the unreaped child, so pass it to WaitTool
// once.
RunningTool StartTool(const std::vector<std::string>& args, const RunSetup& setup) {
    int errFd = -1;
    std::string terminalName;
    if (setup.stderrTerminal) {
        errFd = posix_openpt(O_RDWR | O_NOCTTY);
        if (errFd < 0 || grantpt(errFd) != 0 || unlockpt(errFd) != 0) {
            std::perror("posix_openpt");
            std::abort();
        }
        terminalName = ptsname(errFd);
    } else {
        char errTemplate[] = "/tmp/noise-reducer-stderr.XXXXXX";
        errFd = mkstemp(errTemplate);
        // The file lives on through its descriptor alone and disappears when the last one is
        // closed.
        unlink(errTemplate);
    }

    // The suite's environment (NOISE_REDUCER_CPU included), less the names
    // the test sets itself.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The length includes the "=", so a name matches only as a whole: for
        // "NOISE_REDUCER_CPU=x" it is 18, and a variable that merely begins alike is kept.
        const size_t nameLength = eq != nullptr ? size_t(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& mine : setup.environment) {
            if (mine.compare(0, nameLength, *e, nameLength) == 0) replaced = true;
        }
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp, argv;
    // These pointers lead into the strings of env, which must not change from here until execve.
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argStore = ToolCommand();
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (std::string& a : argStore) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(setup.stdinPath.c_str(), O_RDONLY);
        const int out =
            open(setup.stdoutPath.c_str(), O_WRONLY | O_CREAT | (setup.stdoutAppends ? O_APPEND : O_TRUNC), 0644);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        if (setup.stderrTerminal) {
            const int terminal = open(terminalName.c_str(), O_RDWR | O_NOCTTY);
            if (terminal < 0) _exit(127);
            dup2(terminal, 2);
        } else {
            dup2(errFd, 2);
        }
        // Every signal at its default action and unblocked, whatever the
        // suite's runner ignored or blocked, but for those the test ignores
        // itself: the tool meets signals as from a shell's foreground job.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across execve, hence the reset. SIGKILL and SIGSTOP refuse
        // it, which does no harm. The test's own ignored signals must come after this loop.
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        for (int s : setup.ignoredSignals) signal(s, SIG_IGN);
        // A signal whose default action dumps core leaves no core file.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (setup.fileSizeLimit != 0) {
            // Soft and hard limit are equal, so an unprivileged tool cannot raise it. It applies
            // per file, the stderr file included.
            struct rlimit limit = {setup.fileSizeLimit, setup.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed.
        _exit(127);
    }
    return RunningTool{pid, errFd, setup.stderrTerminal};
}

RunResult WaitTool(const RunningTool& tool) {
    RunResult result;
    char buffer[4096];
    ssize_t got;
    int wstatus = 0;
    struct rusage usage {};
    // A terminal holds little unread output, so waiting first could leave the tool blocked in a
    // write and this process blocked in wait4.
    if (tool.terminal) {
        // Drained while the tool runs; the master reads EIO once the tool's
        // side is closed, after the last byte.
        while ((got = read(tool.stderrFd, buffer, sizeof buffer)) > 0) result.stderrText.append(buffer, size_t(got));
        wait4(tool.pid, &wstatus, 0, &usage);
    } else {
        wait4(tool.pid, &wstatus, 0, &usage);
        // The offset is shared with the child's stderr and stands after its last write; without
        // the rewind nothing would be read.
        lseek(tool.stderrFd, 0, SEEK_SET);
        while ((got = read(tool.stderrFd, buffer, sizeof buffer)) > 0) result.stderrText.append(buffer, size_t(got));
    }
    // A tool ended by SIGTERM (15) gives 143, as in a shell.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.peakRssKiB = usage.ru_maxrss;
    close(tool.stderrFd);
    return result;
}

RunResult RunTool(const std::vector<std::string>& args, const RunSetup& setup) {
    return WaitTool(StartTool(args, setup));
}

}  // namespace clitest
