// A private folder under $TMPDIR (else /tmp) for one fuzzing process, removed
// at exit; the targets that need files make them here and nowhere else.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::filesystem::path &fuzz_temp_dir() {
    static const std::filesystem::path dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/tolvenor-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzz_temp_dir(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}
