// Stand-in tunnel launcher for bench_launcher_output: writes QTT_FLOOD_MIB
// MiB (256 unless set) to standard output and as much to standard error,
// interleaved in 64 KiB pieces. Line k of each stream is flood_line(stream, k).
#include "flood_line.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

static bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Counts the 12 digits of `line` up by one, in place: much cheaper than
// formatting every line, so that the reader, not this program, sets the pace.
static void next_line(std::string& line)
{
    for (int i = 4 + 11; i >= 4 && ++line[i] > '9'; --i)
        line[i] = '0';
}

int main()
{
    const char* mib_text = std::getenv("QTT_FLOOD_MIB");
    const unsigned long long bytes = (mib_text ? std::strtoull(mib_text, nullptr, 10) : 256) << 20;
    const unsigned long long lines = bytes / FLOOD_LINE_LENGTH;
    const unsigned long long per_piece = (64 << 10) / FLOOD_LINE_LENGTH;
    std::string line[2] = {flood_line(0, 0), flood_line(1, 0)};
    std::string piece[2];
    for (unsigned long long first = 0; first < lines; first += per_piece) {
        for (int stream = 0; stream < 2; ++stream) {
            piece[stream].clear();
            for (unsigned long long k = first; k < first + per_piece && k < lines; ++k) {
                piece[stream] += line[stream];
                next_line(line[stream]);
            }
            if (!write_all(stream + 1, piece[stream].data(), piece[stream].size()))
                return 1;
        }
    }
    return 0;
}
