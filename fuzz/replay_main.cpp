// Replays fuzz inputs without fuzzing, as the tests do: every file given, or directly in a folder
// given, goes once through the target's entry. Files after --isolated go through KorvexFuzzIsolated, the same
// read in a child process (crashes in a third-party reader that only the child survives until it is mended).
//   fuzz-replay-TARGET [FILE|FOLDER]... [--isolated FILE|FOLDER...]

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int KorvexFuzzIsolated(const std::uint8_t* data, std::size_t size) __attribute__((weak));

namespace {

int replay(const std::filesystem::path& file, bool isolated) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::printf("%s %s\n", isolated ? "isolated" : "replay", file.c_str());
    std::fflush(stdout);
    return isolated ? KorvexFuzzIsolated(data, bytes.size()) : LLVMFuzzerTestOneInput(data, bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    bool isolated = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--isolated") == 0) {
            if (!KorvexFuzzIsolated) {
                std::fprintf(stderr, "this target has no isolated entry\n");
                return 2;
            }
            isolated = true;
            continue;
        }
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> entries;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file())
                    entries.push_back(entry.path());
            }
            std::sort(entries.begin(), entries.end());
            for (const auto& entry : entries) {
                replay(entry, isolated);
                ++files;
            }
        } else if (std::filesystem::is_regular_file(path)) {
            replay(path, isolated);
            ++files;
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("%d inputs replayed\n", files);
    return files > 0 ? 0 : 2;
}
