// Linux stand-ins for the Windows calls of platform_win.cpp.
#include "platform.h"

#include "path_search.h"

#include <fontconfig/fontconfig.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

void set_dpi_awareness()
{
    // X11 and Wayland have no per-process DPI mode; fonts are sized in pixels.
}

void set_app_identity(const std::string&)
{
    // The entry point also hands the identity to the toolkit, which is where
    // Linux desktops take it from.
}

// fontconfig has no private or hidden fonts: every added font belongs to this
// process only anyway, and the flags have nothing to map to.
static int add_font(const std::string& path)
{
    // Files without a font in them are refused here too; the faces in a file
    // are not counted, one added file stands for one font.
    return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())) ? 1 : 0;
}

int add_font_resource_narrow(const std::string& path_bytes, unsigned)
{
    return add_font(path_bytes);
}

int add_font_resource_wide(const std::string& path, unsigned)
{
    return add_font(path);
}

bool toolkit_lists_added_fonts()
{
    return true;  // the toolkit takes its list from fontconfig, this process's fonts included
}

void write_console(std::string_view text, Stream stream)
{
    FILE* file = stream == Stream::Error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

std::string current_directory()
{
    std::string buffer(PATH_MAX, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

bool is_regular_file(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> ping_arguments(const std::string& ip, int count)
{
    return {ip, "-c", std::to_string(count)};
}

std::vector<std::string> ping_reply_markers()
{
    return {"ttl=", "Time to live exceeded"};
}

std::size_t incomplete_tail(const char* data, std::size_t size)
{
    // Qt decodes the system's code page as UTF-8 on every Unix.
    return utf8_incomplete_tail(data, size);
}

std::optional<std::string> decode_code_page(unsigned, std::string_view)
{
    return std::nullopt;  // Qt decodes charsets with ICU here
}

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe()
    {
        close_end(0);
        close_end(1);
    }
};

// Reads both pipes at once until each has reached its end, handing every
// piece to `sink`; once `sink` has thrown, the rest is dropped and the
// exception goes on at the end.
void drain(int out_fd, int err_fd, const OutputSink& sink)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const Stream streams[2] = {Stream::Output, Stream::Error};
    std::exception_ptr failure;
    auto hand_over = [&](int i, const char* data, std::size_t size) {
        if (failure)
            return;
        try {
            sink(streams[i], data, size);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    char chunk[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                hand_over(i, chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // negative descriptors are skipped by poll
                hand_over(i, nullptr, 0);
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

Exit wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return {Exit::How::Signal, static_cast<unsigned long>(WTERMSIG(status))};
    return {Exit::How::Returned, static_cast<unsigned long>(WEXITSTATUS(status))};
}

}  // namespace

std::optional<Exit> run_program(const std::string& program, const std::vector<std::string>& args, Lookup lookup,
                                ErrorOutput error_output, const OutputSink& sink)
{
    const bool capture_stderr = error_output == ErrorOutput::Captured;
    const std::string path = lookup == Lookup::OnPath ? find_on_path(program) : program;
    Pipe out, err;
    if (path.empty() || !out.open() || (capture_stderr && !err.open()))
        return std::nullopt;

    // Qt ignores SIGPIPE for its sockets; the programs we start get the
    // default signal handling back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // Only the three standard descriptors reach the program: one that some
    // library opened without close-on-exec would otherwise stay open in a
    // long-lived tunnel, and keep whoever reads its other end waiting.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    if (capture_stderr)
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return std::nullopt;

    out.close_end(1);
    err.close_end(1);
    try {
        drain(out.fd[0], err.fd[0], sink);
    } catch (...) {
        wait_for(pid);
        throw;
    }
    return wait_for(pid);
}

}  // namespace platform
