// sshclient/LaunchLocalSSHTunnel on Linux: the launcher's entry program.
// Every local user can read a process's command line (/proc/<pid>/cmdline,
// what ps shows), and the tool hands the password over as argument 3. So
// this small program, with no C library and nothing run before it, takes the
// password off its command line first thing: it copies argument 3 while it
// zeroes it, byte by byte, puts the copy into a pipe, and then runs the
// launcher proper (LaunchLocalSSHTunnel-main beside it, an ordinary program)
// with an empty argument 3 and the pipe named in QUORVEL_TUNNEL_PASSWORD_FD.
// Any other call (--forget, a wrong number of arguments, ssh asking for the
// password) goes on to the launcher proper as it came, with every argument
// from the third on zeroed all the same. Before all that, closed standard
// descriptors are opened on /dev/null, so that neither the pipe nor a file
// of the launcher's takes their place and receives its messages. A caller's
// own QUORVEL_TUNNEL_PASSWORD_FD is never handed on, and an environment too
// large to hand on whole is refused.
//
// On x86-64 and aarch64 it is built without any C library, on system calls
// of its own; elsewhere as an ordinary program doing the same from main().
// Nothing here may need relocating, as no loader runs before it: no
// pointer in static data (the texts it takes from password.h are arrays).
#include "password.h"

#include <cstddef>

namespace {

// The words of the reasons it may give, from the launcher's table: arrays,
// which need no relocating.
#define REASON(key, opening, next_step, section) \
    constexpr char key##_opening[] = opening;    \
    constexpr char key##_next[] = next_step;
#include "reasons.inc"
#undef REASON

#if defined(__x86_64__) || defined(__aarch64__)
#define QUORVEL_RAW_ENTRY 1

#if defined(__x86_64__)
constexpr long sys_write = 1, sys_close = 3, sys_execve = 59, sys_exit_group = 231, sys_readlinkat = 267, sys_pipe2 = 293,
               sys_fcntl = 72, sys_openat = 257;

long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}
#else
constexpr long sys_write = 64, sys_close = 57, sys_execve = 221, sys_exit_group = 94, sys_readlinkat = 78, sys_pipe2 = 59,
               sys_fcntl = 25, sys_openat = 56;

long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#endif

constexpr long at_fdcwd = -100, f_getfd = 1, o_rdwr = 2;

long write_bytes(int fd, const char* data, std::size_t size)
{
    return system_call(sys_write, fd, reinterpret_cast<long>(data), static_cast<long>(size));
}
void close_fd(int fd)
{
    system_call(sys_close, fd);
}
bool make_pipe(int ends[2])
{
    return system_call(sys_pipe2, reinterpret_cast<long>(ends), 0) == 0;
}
long read_link(const char* path, char* into, std::size_t size)
{
    return system_call(sys_readlinkat, at_fdcwd, reinterpret_cast<long>(path), reinterpret_cast<long>(into),
                       static_cast<long>(size));
}
long execute(const char* path, char* const* argv, char* const* envp)
{
    return system_call(sys_execve, reinterpret_cast<long>(path), reinterpret_cast<long>(argv),
                       reinterpret_cast<long>(envp));
}
bool is_open(int fd)
{
    return system_call(sys_fcntl, fd, f_getfd) >= 0;
}
void open_null()
{
    system_call(sys_openat, at_fdcwd, reinterpret_cast<long>("/dev/null"), o_rdwr);
}
[[noreturn]] void end(int status)
{
    for (;;)
        system_call(sys_exit_group, status);
}

#else
}  // namespace
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
namespace {

long write_bytes(int fd, const char* data, std::size_t size)
{
    return write(fd, data, size);
}
void close_fd(int fd)
{
    close(fd);
}
bool make_pipe(int ends[2])
{
    return pipe(ends) == 0;
}
long read_link(const char* path, char* into, std::size_t size)
{
    return readlink(path, into, size);
}
long execute(const char* path, char* const* argv, char* const* envp)
{
    return execve(path, argv, envp);
}
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}
void open_null()
{
    open("/dev/null", O_RDWR);
}
[[noreturn]] void end(int status)
{
    _exit(status);
}
#endif

std::size_t length(const char* text)
{
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

bool same(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Appends `text` at `at` in `into` (of `size` bytes, always ended by a NUL).
std::size_t append(char* into, std::size_t size, std::size_t at, const char* text)
{
    while (*text && at + 1 < size)
        into[at++] = *text++;
    into[at] = '\0';
    return at;
}

// The folder's path of this program joined with `name`.
void beside_me(char* into, std::size_t size, const char* argv0, const char* name)
{
    long n = read_link("/proc/self/exe", into, size - 1);
    if (n <= 0) {
        // No /proc: the path it was started by, which the tool gives in full.
        n = static_cast<long>(append(into, size, 0, argv0));
    }
    into[n] = '\0';
    while (n > 0 && into[n - 1] != '/')
        --n;
    into[n] = '\0';
    append(into, size, static_cast<std::size_t>(n), name);
}

// Whether `entry` ("NAME=value") is the variable `name`.
bool names(const char* entry, const char* name)
{
    while (*name && *entry == *name)
        ++entry, ++name;
    return *name == '\0' && *entry == '=';
}

// `n` in decimal digits.
struct Digits {
    char text[24];
};
constexpr Digits digits_of(std::size_t n)
{
    Digits reversed{}, digits{};
    int count = 0;
    do
        reversed.text[count++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    for (int i = 0; i < count; ++i)
        digits.text[i] = reversed.text[count - 1 - i];
    return digits;
}

constexpr std::size_t path_room = 4096;
// The caller's environment entries handed on, ours in front of them, and
// the end: the caller's are at most environment_room - 2.
constexpr std::size_t environment_room = 4096;
constexpr Digits environment_most = digits_of(environment_room - 2);

// Ends with the reason of these words of the table, `value` in place of the
// opening's {name}.
[[noreturn]] void failed(const char* opening, const char* value, const char* next_step)
{
    static const char intro[] = "Unhandeled exception: ";
    write_bytes(2, intro, sizeof intro - 1);
    const char* p = opening;
    while (*p && *p != '{')
        ++p;
    write_bytes(2, opening, static_cast<std::size_t>(p - opening));
    if (*p == '{') {
        write_bytes(2, value, length(value));
        while (*p && *p != '}')
            ++p;
        if (*p == '}')
            ++p;
        write_bytes(2, p, length(p));
    }
    write_bytes(2, "; ", 2);
    write_bytes(2, next_step, length(next_step));
    write_bytes(2, "\n", 1);
    end(1);
}

}  // namespace

extern "C" [[noreturn]] void quorvel_entry_main(long* stack)
{
    const int argc = static_cast<int>(stack[0]);
    char** argv = reinterpret_cast<char**>(stack + 1);
    char** envp = argv + argc + 1;

    // The lowest free descriptor is the next one opened.
    for (int fd = 0; fd < 3; ++fd)
        if (!is_open(fd))
            open_null();

    const bool password_call = argc == 4 && !same(argv[1], "--forget");
    // One byte more than the longest, to tell the launcher that it was longer.
    char kept[process::longest_password + 1];
    std::size_t kept_size = 0;
    if (password_call) {
        for (char* p = argv[3]; *p; ++p) {
            if (kept_size < sizeof kept)
                kept[kept_size++] = *p;
            *p = '\0';
        }
    } else if (argc > 4 && !same(argv[1], "--forget")) {
        for (int i = 3; i < argc; ++i)
            for (char* p = argv[i]; *p; ++p)
                *p = '\0';
    }

    char launcher[path_room];
    beside_me(launcher, sizeof launcher, argv[0], process::launcher_main_file);
    argv[0] = launcher;

    // The environment handed on: whole, but for a copy of the pipe's
    // variable that the caller set (room is kept for ours in front).
    char* environment[environment_room];
    std::size_t count = 1;
    for (char** e = envp; *e; ++e) {
        if (names(*e, process::password_fd_variable))
            continue;
        if (count + 1 >= environment_room) {
            for (std::size_t i = 0; i < sizeof kept; ++i)
                static_cast<volatile char*>(kept)[i] = '\0';
            failed(environment_too_big_opening, environment_most.text, environment_too_big_next);
        }
        environment[count++] = *e;
    }
    environment[count] = nullptr;
    if (!password_call) {
        execute(launcher, argv, environment + 1);
        failed(launcher_proper_missing_opening, "", launcher_proper_missing_next);
    }

    int ends[2];
    if (!make_pipe(ends))
        failed(system_refused_opening, "make a pipe for the password", system_refused_next);
    // Far below a pipe's capacity: this never waits for a reader.
    const bool written = write_bytes(ends[1], kept, kept_size) == static_cast<long>(kept_size);
    for (std::size_t i = 0; i < kept_size; ++i)
        static_cast<volatile char*>(kept)[i] = '\0';
    close_fd(ends[1]);
    if (!written)
        failed(system_refused_opening, "hand the password over to the launcher", system_refused_next);

    // The pipe's number in the environment, in front of what came.
    char variable[64];
    std::size_t at = append(variable, sizeof variable, 0, process::password_fd_variable);
    at = append(variable, sizeof variable, at, "=");
    append(variable, sizeof variable, at, digits_of(static_cast<std::size_t>(ends[0])).text);
    environment[0] = variable;

    execute(launcher, argv, environment);
    failed(launcher_proper_missing_opening, "", launcher_proper_missing_next);
}

#ifdef QUORVEL_RAW_ENTRY
// The kernel starts the program here, with the argument count, the arguments
// and the environment on the stack.
#if defined(__x86_64__)
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xorl %ebp, %ebp
    movq %rsp, %rdi
    andq $-16, %rsp
    call quorvel_entry_main
    hlt
)");
#else
asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    mov x29, #0
    mov x30, #0
    mov x0, sp
    bl quorvel_entry_main
)");
#endif
#else
int main(int, char** argv)
{
    // The kernel's layout: count, arguments, NULL, environment.
    extern char** environ;
    static long stack[1 + 4096];
    long count = 0;
    while (argv[count])
        ++count;
    stack[0] = count;
    long i = 1;
    for (char** a = argv; *a && i < 4000; ++a)
        stack[i++] = reinterpret_cast<long>(*a);
    stack[i++] = 0;
    for (char** e = environ; *e && i < 4095; ++e)
        stack[i++] = reinterpret_cast<long>(*e);
    stack[i] = 0;
    quorvel_entry_main(stack);
}
#endif
