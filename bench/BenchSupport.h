#pragma once
// Shared by the benchmarks: the process's resident memory, Intel HEX records,
// a route template and routes of events and stops.

#include <QByteArray>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

// The benchmarks' main under an application of type App, on the offscreen
// platform unless one is named.
template <class App>
int RunBenchmarksIn(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// CPU time of the calling thread.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One Intel HEX record with its checksum and CR LF.
inline QByteArray HexRecord(uint8_t type, uint16_t address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size())).append(char(address >> 8)).append(char(address)).append(char(type)).append(data);
    uint8_t sum = 0;
    for (char c : bytes)
        sum = uint8_t(sum + uint8_t(c));
    bytes.append(char(uint8_t(0x100 - sum)));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

// A template with event lists of events (with a text child) and stops (in a
// tagless group).
inline const char ScriptBenchTemplate[] =
    "<City This_is_root_item=yes>"
    "<eventlist Show_in_tree=yes><name This_is_attribute=yes Default=main></name>"
    "<event Show_in_tree=yes><kind This_is_attribute=yes Definer=yes Default=plain></kind>"
    "<wave This_is_attribute=yes Required=no></wave><text Simple_text=yes></text></event>"
    "<stops Dont_use_tag=yes><stop Show_in_tree=yes Always_2_tags=no><at This_is_attribute=yes Default=0></at>"
    "</stop></stops></eventlist></City>";

// One event list of about the given size: three events to a stop.
inline QByteArray ScriptBenchRoute(int bytes)
{
    QByteArray out;
    out.reserve(bytes + 256);
    out += "<eventlist name=main>\r\n";
    for (int i = 0; out.size() < bytes - 64; ++i) {
        if (i % 4 == 3)
            out += "\t<stop at=" + QByteArray::number(i) + " />\r\n";
        else
            out += "\t<event kind=plain wave=/quavix/wave/w" + QByteArray::number(i)
                + ".wav>\r\n\t\t<text>Stop number " + QByteArray::number(i) + "</text>\r\n\t</event>\r\n";
    }
    out += "</eventlist>\r\n";
    return out;
}
