// Runs a fuzz target's entry once per file named on the command line (a
// directory: each file in it), for the corpus regression run in builds
// without libFuzzer. Exit 0 when every input returned.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static int run_file(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f) {
        fprintf(stderr, "%s: cannot read\n", p.c_str());
        return 1;
    }
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(d.data(), d.size());
    return 0;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int bad = 0, ran = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path a(argv[i]);
        if (std::filesystem::is_directory(a)) {
            std::vector<std::filesystem::path> files;
            for (auto &e : std::filesystem::directory_iterator(a))
                if (e.is_regular_file())
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (auto &f : files) {
                bad += run_file(f);
                ran++;
            }
        } else {
            bad += run_file(a);
            ran++;
        }
    }
    printf("%d inputs run\n", ran);
    return bad ? 1 : 0;
}
