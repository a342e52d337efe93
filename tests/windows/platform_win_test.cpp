// Checks platform_win.cpp on Windows or under wine, with test_child.exe as
// the program it starts.
//   platform_win_test <folder of test_child.exe> <TrueType font> [text on standard input]
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "check.h"
#include "cmdline.h"
#include "contract.h"
#include "files.h"
#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <io.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

using checks::check;

// Each argument stands in angle brackets, so empty texts and blanks stay visible in a failure
// message: the arguments "a b" and "" give [<a b>, <>], and no arguments give [].
std::string show(const Args& args)
{
    std::string text = "[";
    // A size above 1 means something already follows the opening bracket. An empty first argument
    // still adds "<>", so the comma before the second one is not lost.
    for (const auto& arg : args)
        text += (text.size() > 1 ? ", <" : "<") + arg + ">";
    return text + "]";
}

// Reads the text as UTF-8 whatever the system's ANSI code page is, and gives the UTF-16 that the
// wide Windows calls take.
std::wstring wide(const std::string& text)
{
    return fs::u8path(text).wstring();
}

// The C runtime writes "\n" as "\r\n" in text mode. Dropping every carriage return, not just those
// before a line feed, lets the checks compare child output with plain "\n" text.
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// test_child's "args" output: one line of hex per argument.
Args decode(const std::string& out)
{
    Args args;
    std::string line;
    // Only a line feed completes an argument, so an empty line becomes an empty argument, while a
    // last line without its line feed is left out.
    for (char c : without_cr(out)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        std::string arg;
        // Two hex digits make one byte: "4772" becomes "Gr". The bound i + 1 keeps substr on whole
        // pairs, so a lone last digit is ignored.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            arg += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        args.push_back(arg);
        line.clear();
    }
    return args;
}

// The first list is taken by value and extended, so the caller's list stays as it was and a braced
// list can be passed directly.
Args concat(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Starts `program` in "args" mode and compares the argv it received.
std::string round_trip(const std::string& program, const Args& args)
{
    // The leading "args" selects the mode of test_child and comes back as part of its argv. The
    // result is empty when all arguments survived, otherwise a message for check to report.
    const auto result = platform::run_program(program, concat({"args"}, args), platform::Lookup::ExactPath,
                                              platform::ErrorOutput::Captured);
    if (!result.started)
        return "did not start " + program;
    // The child reports its whole argv, so the program path is compared too, as element 0. A path
    // with blanks or non-ASCII letters is thereby tested along with the arguments.
    const Args expected = concat({program, "args"}, args);
    const Args got = decode(result.out);
    if (got != expected)
        return "command line " + quote_command_line(expected) + " gave " + show(got) + ", not " + show(expected);
    return {};
}

// Text beyond every ANSI and OEM code page: letters, a sign, Greek, Japanese
// and a character outside the Basic Multilingual Plane.
const std::string CONSOLE_TEXT = "Grüße € Ωmega 日本語 😀";

// What the console shows on line `line`, up to `length` characters.
std::wstring console_line(HANDLE console, int line, int length)
{
    // The buffer must have its full length before the call writes into it. Afterwards it is cut to
    // the count in `read`, so unread cells do not pass for blanks on the screen.
    std::wstring shown(static_cast<std::size_t>(length), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(length), COORD{0, SHORT(line)}, &read);
    shown.resize(read);
    return shown;
}

// The part that runs as a child of the "standard error left to the console" case.
int probe(const std::string& child)
{
    // With Inherited, the five bytes on standard error go to whatever this process has as standard
    // error, and result.err should stay empty. The printed line carries both facts back to the
    // outer check.
    const auto result = platform::run_program(child, {"flood", "5"}, platform::Lookup::ExactPath,
                                              platform::ErrorOutput::Inherited);
    std::printf("started=%d out=%s err=%s\n", result.started, result.out.c_str(), result.err.c_str());
    return 0;
}

}  // namespace

// The wide entry point receives UTF-16, so arguments outside the ANSI code page arrive whole, and
// they are kept as UTF-8 from here on. The same executable also serves as its own child: two
// option words lead to short helper modes, and everything else runs the checks.
int wmain(int argc, wchar_t** wargv)
{
    Args argv;
    for (int i = 0; i < argc; ++i)
        argv.push_back(fs::path(wargv[i]).u8string());
    // This has to come before the normal run, because a folder and a font file also make argc 3.
    if (argc == 3 && argv[1] == "--probe")
        return probe(argv[2]);
    // This has to come before the usage test, which would turn away argc 2. Output is written
    // first and Error second; the console check relies on that order to know which row belongs to
    // which stream.
    if (argc == 2 && argv[1] == "--write-console") {
        platform::write_console(CONSOLE_TEXT + "\n", platform::Stream::Output);
        platform::write_console(CONSOLE_TEXT + "\n", platform::Stream::Error);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: platform_win_test <folder of test_child.exe> <font file> [stdin text]\n");
        return 2;
    }
    const std::string helpers = argv[1];
    const std::string font = argv[2];
    const std::string child = helpers + "\\test_child.exe";

    // The blanks and the Ω in the name put every path below it to the test as well, including
    // those of checks that are not about names.
    const fs::path scratch = fs::temp_directory_path() / fs::u8path("quorvel platform test Ω");
    // Remains of an interrupted run would make the copies below throw, since copy_file without
    // options refuses an existing target.
    fs::remove_all(scratch);
    const fs::path blanks = scratch / "dir with blanks";
    const fs::path letters = scratch / fs::u8path("Prüfung Ωmega");
    const fs::path sshclient = scratch / contract::LAUNCHER_FOLDER;
    for (const auto& dir : {blanks, letters, sshclient})
        fs::create_directories(dir);
    const std::string child_blanks = files::utf8(blanks / "test_child.exe");
    const std::string child_letters = files::utf8(letters / fs::u8path("kind ü.exe"));
    const std::string font_letters = files::utf8(letters / fs::u8path("Schrift Grüße.ttf"));
    fs::copy_file(fs::u8path(child), fs::u8path(child_blanks));
    fs::copy_file(fs::u8path(child), fs::u8path(child_letters));
    // A copy of test_child stands in the launcher's place, so the launcher check can start it and
    // read its argv back.
    fs::copy_file(fs::u8path(child), sshclient / contract::LAUNCHER_FILE);
    // Without this test a wrong font path would end the program with an exception from copy_file.
    // This way the run goes on and the font checks report it.
    if (fs::exists(fs::u8path(font)))
        fs::copy_file(fs::u8path(font), fs::u8path(font_letters));
    // Nothing creates this file; the checks use it as a path that leads nowhere.
    const std::string missing = files::utf8(scratch / "missing.exe");
    // The working directory belongs to the whole process. Checks that change it go back to this
    // one, so that later checks do not depend on them.
    const fs::path start_dir = fs::current_path();

    // No result is looked at here: reaching the return is the pass. As in the other checks, an
    // empty text means success and any other text says what went wrong.
    check("start-up: DPI awareness twice (the second is refused) and the app identity go on", [] {
        platform::set_dpi_awareness();
        platform::set_dpi_awareness();
        platform::set_app_identity("Quorvel.CameraTunnelTool.Grüße");
        return std::string();
    });

    // The check names show the flags in decimal, so 0x30 appears as 48, 0x20 as 32 and 0x10 as 16.
    for (unsigned flags : {0x30u, 0x10u, 0x20u, 0x00u}) {
        check("fonts with flags " + std::to_string(flags) + ": narrow, wide and a non-ASCII path add fonts", [&] {
            const int counts[] = {platform::add_font_resource_narrow(font, flags),
                                  platform::add_font_resource_wide(font, flags),
                                  platform::add_font_resource_wide(font_letters, flags)};
            // Each count must be above zero by itself. A sum would hide one variant that added
            // nothing behind two that worked.
            if (std::any_of(std::begin(counts), std::end(counts), [](int n) { return n <= 0; }))
                return "counts " + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) + ", " +
                       std::to_string(counts[2]) + " for " + font;
            return std::string();
        });
    }
    check("fonts: a missing file adds none", [&] {
        const std::string path = files::utf8(scratch / "missing.ttf");
        const int narrow = platform::add_font_resource_narrow(path, 0x30);
        const int wide = platform::add_font_resource_wide(path, 0x30);
        return narrow == 0 && wide == 0 ? std::string()
                                        : "added " + std::to_string(narrow) + " and " + std::to_string(wide);
    });

    check("current_directory reports a folder with letters and a drive root as set", [&] {
        std::string problem;
        // The drive root keeps its backslash because "C:" alone means the current folder on that
        // drive. The comparison is exact, so a lost or added backslash fails.
        for (const std::string& dir : {files::utf8(letters), std::string("C:\\")}) {
            fs::current_path(fs::u8path(dir));
            if (platform::current_directory() != dir)
                problem += "<" + platform::current_directory() + "> for <" + dir + "> ";
        }
        fs::current_path(start_dir);
        return problem;
    });

    check("is_regular_file: files yes; folders, a drive root, missing and empty paths no", [&] {
        const std::vector<std::pair<std::string, bool>> table = {
            {child, true},   {child_letters, true}, {helpers, false}, {files::utf8(letters), false},
            {"C:\\", false}, {missing, false},      {"", false}};
        std::string problem;
        // Wrong answers are collected instead of stopping at the first, so one run names every
        // path that was misjudged.
        for (const auto& [path, expected] : table)
            if (platform::is_regular_file(path) != expected)
                problem += "<" + path + "> ";
        return problem;
    });

    check("launcher path: the launcher's place in the working directory is the launcher, and it starts", [&] {
        // Only building the path needs the changed directory. It is set back before the file is
        // looked up and started, so a launcher path that is merely relative would lead elsewhere
        // and fail.
        fs::current_path(sshclient.parent_path());
        const std::string launcher = contract::launcher_path(platform::current_directory());
        fs::current_path(start_dir);
        if (!platform::is_regular_file(launcher))
            return "no file at " + launcher;
        return round_trip(launcher, {"-L", "8080:127.0.0.1:22"});
    });

    // The C runtime of the started program splits the command line back.
    const std::vector<std::pair<const char*, Args>> quoting = {
        {"no arguments", {}},
        {"empty texts", {"", "", "x", ""}},
        {"blanks and tabs", {"a b", " ", "\t", "x\ty", "  lead and trail  "}},
        {"double quotes", {R"(")", R"(a"b)", R"("quoted")", R"("")", R"(say "hi" twice)"}},
        {"backslashes before a quote", {R"(a\"b)", R"(a\\"b)", R"(\\\")", R"(x \" y)", R"(\"\\")"}},
        {"backslashes at the end", {R"(end\)", R"(end\\)", R"(with blank\)", R"(with blank\\\)"}},
        {"plain backslashes", {R"(C:\Program Files\x)", R"(\\server\share)", R"(a\b\\c)"}},
        {"non-ASCII letters", {"Grüße", "Ωmega", "naïve café", "日本語", "😀"}},
        {"shell characters stay text", {"%PATH%", "a&b|c<d>e^f", "(x);'y'", "!bang!"}},
    };
    // Windows passes a new process one command line, so quoting here and splitting there must
    // cancel out. The four characters a\"b have to travel as a\\\"b, with the backslash doubled
    // and the quote escaped. A text with a blank and a final backslash needs that backslash
    // doubled, or it would escape the closing quote.
    for (const auto& [name, args] : quoting)
        check(std::string("quoting, program in a folder with blanks: ") + name,
              [&] { return round_trip(child_blanks, args); });
    // Here the program path itself has letters beyond ASCII, and round_trip expects it back
    // unchanged as argv[0].
    check("quoting, program path with non-ASCII letters", [&] { return round_trip(child_letters, {"Grüße", "a b"}); });

    check("run_program: what cannot start reports started=false", [&] {
        using platform::Lookup;
        // Four different reasons not to start: no such file, a name found nowhere on PATH, a
        // folder in place of a program, and an empty name. Each must come back as a plain result,
        // not as an exception.
        const std::vector<std::pair<std::string, Lookup>> table = {{missing, Lookup::ExactPath},
                                                                   {"quorvel-no-such-program", Lookup::OnPath},
                                                                   {files::utf8(letters), Lookup::ExactPath},
                                                                   {"", Lookup::ExactPath}};
        std::string problem;
        for (const auto& [program, lookup] : table)
            if (platform::run_program(program, {"args"}, lookup, platform::ErrorOutput::Captured).started)
                problem += "<" + program + "> ";
        return problem;
    });

    check("run_program: three runs at once, 2 MiB on both streams of each", [&] {
        // 2 << 20 is 2,097,152 bytes per stream, far more than a pipe buffers. If one stream were
        // read to its end before the other, the child would block on the full one and neither side
        // would move on.
        const std::size_t size = 2 << 20;
        // The vector has its final size before the threads start and does not grow, so each thread
        // can write its own element without a lock and the references stay valid.
        std::vector<platform::ProcessResult> results(3);
        std::vector<std::thread> threads;
        for (auto& result : results)
            threads.emplace_back([&] {
                result = platform::run_program(child, {"flood", std::to_string(size)}, platform::Lookup::ExactPath,
                                               platform::ErrorOutput::Captured);
            });
        // Joining comes before any result is read, as the threads fill them in until then.
        for (auto& thread : threads)
            thread.join();
        std::string problem;
        for (const auto& r : results)
            if (!r.started || r.out != std::string(size, 'o') || r.err != std::string(size, 'e'))
                problem += "got " + std::to_string(r.out.size()) + " + " + std::to_string(r.err.size()) + " bytes; ";
        return problem;
    });

    // A child of ours leaves standard error to its console: ours is a pipe here.
    check("run_program: standard error not captured goes to our standard error", [&] {
        // Three processes are involved: this one captures both streams of the probe, and the probe
        // starts test_child with standard error left alone.
        const auto r = platform::run_program(helpers + "\\platform_win_test.exe", {"--probe", child},
                                             platform::Lookup::ExactPath, platform::ErrorOutput::Captured);
        const std::string out = without_cr(r.out);
        // "err=" must be empty, since the probe did not capture the stream, and the five "e" must
        // turn up in what we captured from the probe. Either one alone would not show where the
        // bytes went.
        if (out != "started=1 out=ooooo err=\n" || r.err != "eeeee")
            return "out <" + out + ">, err <" + r.err + ">";
        return std::string();
    });

    // The fault that an explicit handle list prevents: an unrelated child
    // keeping one of our pipes open. The C runtime's pipes are inheritable.
    check("run_program: the child inherits no other handle of ours", [&] {
        // fds[0] is the reading end and fds[1] the writing end. A read reports the end of the pipe
        // only once every copy of the writing end is closed, which is how a leaked copy shows.
        int fds[2];
        if (_pipe(fds, 256, _O_BINARY) != 0)
            return std::string("no pipe");
        const std::string flag = files::utf8(scratch / "release");
        bool held = false;
        // run_program returns only after the child has ended, and this child is meant to stay, so
        // it runs on a thread of its own.
        std::thread holder([&] {
            held = platform::run_program(child, {"hold", flag}, platform::Lookup::ExactPath,
                                         platform::ErrorOutput::Captured)
                       .started;
        });
        // The writing end may be closed only once the child is up. Closed earlier, there would be
        // nothing left to inherit and the check would pass without testing anything.
        files::wait_for(fs::u8path(flag + ".up"));
        // From here on, only a copy inherited by the child could keep the pipe open.
        _close(fds[1]);
        std::promise<void> end;
        std::thread reader([&] {
            char c;
            // Nothing is written to the pipe, so the read blocks until the last writing end is
            // gone and then returns 0.
            while (_read(fds[0], &c, 1) > 0) {
            }
            end.set_value();
        });
        // Only a bound for the broken case; the end comes at once otherwise.
        const bool ended = end.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The flag file lets the child go, and must exist before the joins. The holder waits for
        // the child to end, and so does the reader if the child kept our pipe open.
        std::ofstream(fs::u8path(flag)).close();
        reader.join();
        holder.join();
        _close(fds[0]);
        // `held` is written by the holder thread, so it is read only after that thread was joined.
        if (!held)
            return std::string("the holding child did not start");
        return ended ? std::string() : "our pipe stayed open while the child ran";
    });

    check("console lines redirected to a pipe are UTF-8", [&] {
        // This program is its own child here, with both streams on pipes. The captured bytes must
        // equal CONSOLE_TEXT as UTF-8, with only the carriage returns taken out.
        const auto r = platform::run_program(helpers + "\\platform_win_test.exe", {"--write-console"},
                                             platform::Lookup::ExactPath, platform::ErrorOutput::Captured);
        const std::string line = CONSOLE_TEXT + "\n";
        if (without_cr(r.out) != line || without_cr(r.err) != line)
            return "out <" + r.out + ">, err <" + r.err + ">";
        return std::string();
    });

    // A console of our own in place of the pipe we were given, shared with a
    // child that writes a line to each stream, then read back character by
    // character.
    check("console lines on a real console show every character", [&] {
        // AllocConsole puts the new console in all three standard handles.
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE saved[3];
        for (int i = 0; i < 3; ++i)
            saved[i] = GetStdHandle(which[i]);
        // A process can have one console at most, so AllocConsole would fail while an old one is
        // still attached.
        FreeConsole();
        if (!AllocConsole())
            return std::string("no console could be made");
        // CONOUT$ names the screen buffer of the new console. Read access is needed too, because
        // console_line reads the characters back from it.
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateProcessW may write into the command line, so it needs a buffer of its own that can
        // be changed. The quotes keep a folder with blanks in one piece.
        std::wstring command = L"\"" + wide(helpers + "\\platform_win_test.exe") + L"\" --write-console";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child_info{};
        // run_program would hand the child pipes. Started directly, with no handles inherited and
        // no creation flags, the child shares our new console and writes to that.
        const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                            &child_info);
        if (started) {
            WaitForSingleObject(child_info.hProcess, 60000);
            CloseHandle(child_info.hThread);
            CloseHandle(child_info.hProcess);
        }
        const std::wstring expected = wide(CONSOLE_TEXT);
        // The length counts UTF-16 units, not characters: the last character of CONSOLE_TEXT takes
        // two, so its 19 characters make 20 units.
        const int length = static_cast<int>(expected.size());
        // The console is new, so the child's first line, to Output, is on row 0 and its second, to
        // Error, on row 1.
        const std::wstring out = console_line(console, 0, length);
        const std::wstring err = console_line(console, 1, length);
        // The console is kept to the end of the test: FreeConsole hangs
        // under wine 8 once a console handle has been closed.
        for (int i = 0; i < 3; ++i)
            SetStdHandle(which[i], saved[i]);
        // Results are judged only after the saved standard handles are back in place, so a failure
        // is reported on the original output and not on the new console.
        if (!started)
            return std::string("the writing child did not start");
        if (out != expected || err != expected)
            return "the console shows <" + fs::path(out).u8string() + "> and <" + fs::path(err).u8string() + ">";
        return std::string();
    });

    check("run_program: the sink gets each stream in order, then its end once", [&] {
        const std::size_t size = 300000;
        // Index 0 is standard output and 1 is standard error. The sink changes these without a
        // lock, which relies on its calls not overlapping.
        std::string got[2];
        int ends[2] = {0, 0};
        bool after_end = false;
        const bool started = platform::run_program(child, {"flood", std::to_string(size)}, platform::Lookup::ExactPath,
                                                   platform::ErrorOutput::Captured,
                                                   [&](platform::Stream stream, const char* data, std::size_t n) {
                                                       const int i = stream == platform::Stream::Output ? 0 : 1;
                                                       // Looked at before this call's own end is counted,
                                                       // so the first end passes while data after it, or a
                                                       // second end, is caught.
                                                       after_end = after_end || ends[i] > 0;
                                                       // A call with no bytes is the sign that the stream
                                                       // has ended; append then adds nothing.
                                                       if (n == 0)
                                                           ++ends[i];
                                                       got[i].append(data, n);
                                                   })
                                 .has_value();
        if (!started || after_end || ends[0] != 1 || ends[1] != 1 || got[0] != std::string(size, 'o') ||
            got[1] != std::string(size, 'e'))
            return "started " + std::to_string(started) + ", ends " + std::to_string(ends[0]) + "/" +
                   std::to_string(ends[1]) + ", " + std::to_string(got[0].size()) + " + " + std::to_string(got[1].size()) +
                   " bytes";
        return std::string();
    });

    check("run_program: a crash status, 0xC0000000 and above, tells a crash from an exit status", [&] {
        struct Case {
            unsigned long code;
            platform::Exit::How how;
        };
        // 0xBFFFFFFF is the last value below the limit and must still count as returned. The codes
        // go to the child as decimal text, so 0xC0000005 is sent as 3221225477.
        for (const Case c :
             {Case{0, platform::Exit::How::Returned}, Case{3, platform::Exit::How::Returned},
              Case{0xBFFFFFFF, platform::Exit::How::Returned}, Case{0xC0000005, platform::Exit::How::CrashStatus},
              Case{0xC000013A, platform::Exit::How::CrashStatus}}) {
            const auto exit = platform::run_program(child, {"exit", std::to_string(c.code)}, platform::Lookup::ExactPath,
                                                    platform::ErrorOutput::Captured,
                                                    [](platform::Stream, const char*, std::size_t) {});
            // An empty result means the child did not start, so it is tested before `how` and
            // `code` are read.
            if (!exit || exit->how != c.how || exit->code != c.code)
                return "ending with " + std::to_string(c.code) + " read as " +
                       (exit ? std::to_string(static_cast<int>(exit->how)) + " " + std::to_string(exit->code)
                             : std::string("not started"));
        }
        return std::string();
    });

    check("run_program: a failing sink ends the read, the program is waited for, the failure goes on", [&] {
        // The count must end at exactly 1: after the sink has thrown, it may get neither more
        // data, nor the other stream, nor an end.
        int calls = 0;
        try {
            platform::run_program(child, {"flood", "2000000"}, platform::Lookup::ExactPath, platform::ErrorOutput::Captured,
                                  [&](platform::Stream, const char*, std::size_t) {
                                      ++calls;
                                      throw std::runtime_error("sink full");
                                  });
        } catch (const std::runtime_error& e) {
            return calls == 1 ? std::string() : "the sink was called " + std::to_string(calls) + " times";
        }
        // Reached only when run_program returned normally and so swallowed the sink's exception.
        return std::string("no exception came out");
    });

    // An empty or relative PATH entry means the working directory, where
    // anybody may have left a "ping.exe".
    check("run_program: ping only from absolute PATH folders", [&] {
        const fs::path planted_dir = scratch / "planted";
        fs::create_directories(planted_dir);
        fs::copy_file(fs::u8path(child), scratch / "ping.exe", fs::copy_options::overwrite_existing);
        fs::copy_file(fs::u8path(child), planted_dir / "ping.exe", fs::copy_options::overwrite_existing);
        // 32767 characters is the most an environment variable can hold. The call returns the
        // length without the final null, and the text is cut to that.
        std::wstring saved(32767, L'\0');
        saved.resize(GetEnvironmentVariableW(L"PATH", saved.data(), static_cast<DWORD>(saved.size())));
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        // With this as working directory, an empty entry and "." both lead to the first copy and
        // "planted" to the second, so a wrong lookup would find something to start.
        fs::current_path(scratch);
        std::string problem;
        // The flag says whether the real ping should be found. The last two rows put the system
        // folder among bad entries, which must be passed over without ending the search.
        const std::vector<std::pair<std::wstring, bool>> table = {{L";.;planted", false},
                                                                  {L";", false},
                                                                  {L".;planted;" + std::wstring(system), true},
                                                                  {L";" + std::wstring(system) + L";", true}};
        for (const auto& [path, found] : table) {
            SetEnvironmentVariableW(L"PATH", path.c_str());
            const auto r = platform::run_program("ping", platform::ping_arguments("127.0.0.1", 1), platform::Lookup::OnPath,
                                                 platform::ErrorOutput::Captured);
            // Starting alone proves little, as a planted copy starts too. Only the reply marker in
            // the output shows that the real ping ran.
            const bool real_ping = r.out.find(platform::ping_reply_markers().front()) != std::string::npos;
            if (r.started != found || real_ping != found)
                problem += "PATH <" + fs::path(path).u8string() + ">: started " + std::to_string(r.started) + ", out <" +
                           r.out + "> ";
        }
        // PATH and the working directory must both be put back: the last check looks for ping on
        // PATH again.
        SetEnvironmentVariableW(L"PATH", saved.c_str());
        fs::current_path(start_dir);
        return problem;
    });

    check("incomplete_tail: cut-off characters of the system code page wait, whole ones do not", [] {
        std::string problem;
        const UINT code_page = GetACP();
        CPINFO info{};
        GetCPInfo(code_page, &info);
        // Each byte value follows two whole characters, so the answer can only be 0 or 1: 1 when
        // the byte begins a longer character in the system code page. Under UTF-8, 0xC3 waits and
        // 0x80 does not; in a code page with one byte per character nothing waits.
        for (int byte = 0; byte < 256; ++byte) {
            const std::string text = std::string("ab") + static_cast<char>(byte);
            std::size_t expected = 0;
            if (code_page == CP_UTF8)
                expected = byte >= 0xC0 ? 1 : 0;
            else if (info.MaxCharSize > 1)
                expected = IsDBCSLeadByteEx(code_page, static_cast<BYTE>(byte)) ? 1 : 0;
            if (platform::incomplete_tail(text.data(), text.size()) != expected)
                problem += std::to_string(byte) + " ";
        }
        // The number is how many bytes at the end to hold back. "\xe2\x82" is two bytes of a
        // three-byte character and gives 2; with "\xac" added it is whole and gives 0.
        // Continuation bytes without a lead byte give 0, so they are not held back for good.
        const std::pair<const char*, std::size_t> utf8[] = {{"a\xc3", 1},
                                                            {"a\xc3\xa9", 0},
                                                            {"\xe2\x82", 2},
                                                            {"\xe2\x82\xac", 0},
                                                            {"\xf0\x9f\x98", 3},
                                                            {"\xf0\x9f\x98\x80", 0},
                                                            {"\x80\x80\x80", 0},
                                                            {"a", 0},
                                                            {"", 0}};
        for (const auto& [text, expected] : utf8)
            if (platform::utf8_incomplete_tail(text, std::char_traits<char>::length(text)) != expected)
                problem += std::string("utf-8 <") + text + "> ";
        return problem.empty() ? problem : "code page " + std::to_string(code_page) + ": " + problem;
    });

    // The third argument repeats what the caller feeds to standard input. Apart from carriage
    // returns the two must match exactly, so a line feed at the end of the input counts as a
    // difference.
    if (argc > 3) {
        check("run_program: standard input is inherited", [&] {
            const auto r = platform::run_program(child, {"cat"}, platform::Lookup::ExactPath,
                                                 platform::ErrorOutput::Captured);
            return without_cr(r.out) == argv[3] ? std::string() : "read <" + r.out + ">";
        });
    }

    check("ping 127.0.0.1 found on the search path, replies carry the marker", [] {
        // Error output is not captured here, so anything ping writes there appears on this
        // program's own standard error.
        const auto r = platform::run_program("ping", platform::ping_arguments("127.0.0.1", 1), platform::Lookup::OnPath,
                                             platform::ErrorOutput::Inherited);
        if (!r.started)
            return std::string("did not start");
        return r.out.find(platform::ping_reply_markers().front()) != std::string::npos ? std::string()
                                                                                       : "output <" + r.out + ">";
    });

    // Windows does not remove a folder that is a process's working directory, so this also relies
    // on the checks having gone back to start_dir.
    fs::remove_all(scratch);
    return checks::finish();
}
