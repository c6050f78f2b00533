#pragma once
// Shared by the benchmarks: the process's resident memory, Intel HEX records.

#include <QByteArray>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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
