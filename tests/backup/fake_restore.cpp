// Stands in for the restore program in tests: records the arguments it was
// given and the hand-off file as it found it, into the file named by
// MORVANE_FAKE_RESTORE_OUT (written beside and renamed, so a reader never
// sees half of it). Arguments are separated by NUL bytes; "\n--\n" ends them.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("MORVANE_FAKE_RESTORE_OUT");
    if (!out) return 2;
    std::string data;
    for (int i = 1; i < argc; ++i) {
        data += argv[i];
        data += '\0';
    }
    data += "\n--\n";
    if (const char* list = std::getenv("MORVANE_FAKE_RESTORE_LIST")) {
        if (FILE* f = std::fopen(list, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
            std::fclose(f);
        }
    }
    const std::string tmp = std::string(out) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 3;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 4;
}
