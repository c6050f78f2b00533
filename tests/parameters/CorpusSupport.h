#pragma once
// Shared by the parameter corpus tests.

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstdint>
#include <random>

namespace corpustest {

// The buffers' timers want an application object.
inline QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "corpus";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The valid input cut after every step bytes, then count copies with 1 to
// most bytes (in turn) replaced at random.
inline QList<QByteArray> CutsAndDamagedCopies(const QByteArray& valid, int step, int count, int most, uint32_t seed)
{
    QList<QByteArray> out;
    for (int cut = 0; cut < valid.size(); cut += step)
        out << valid.left(cut);
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        QByteArray m = valid;
        for (int k = 0; k < 1 + i % most; ++k)
            m[int(rng() % uint32_t(m.size()))] = char(rng());
        out << m;
    }
    return out;
}

} // namespace corpustest
