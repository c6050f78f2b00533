/*
 * Loads test data from disk: the folder comes from the environment, and a .qlz file is taken only
 * if its .raw file lies beside it. Both are read whole as bytes, so that a test can compare the
 * codec's result with the other half.
 */
#pragma once
// Finds the codec's reference vectors: pairs NAME.raw / NAME.qlz in one folder.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qlztest {

using Bytes = std::vector<char>;

struct VectorPair {
    std::string name;
    Bytes raw;
    Bytes packed;
};

inline std::filesystem::path vectorFolder()
{
    // An empty variable counts as unset; with neither set the path is ./../shared/quicklz/vectors.
    if (const char* dir = std::getenv("KESTRIN_QLZ_VECTORS"); dir && *dir)
        return dir;
    const char* src = std::getenv("KESTRIN_SOURCE_DIR");
    return std::filesystem::path(src && *src ? src : ".") / ".." / "shared" / "quicklz" / "vectors";
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every NAME.qlz that has a NAME.raw beside it, sorted by name.
inline std::vector<VectorPair> loadVectors()
{
    std::vector<VectorPair> pairs;
    // With this, a folder that cannot be opened gives an end iterator instead of an exception, and
    // the result is an empty list.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(vectorFolder(), ec)) {
        const auto& path = entry.path();
        if (path.extension() != ".qlz")
            continue;
        auto rawPath = path;
        rawPath.replace_extension(".raw");
        if (!std::filesystem::exists(rawPath))
            continue;
        pairs.push_back({path.stem().string(), readFile(rawPath), readFile(path)});
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const VectorPair& a, const VectorPair& b) { return a.name < b.name; });
    return pairs;
}

} // namespace qlztest
