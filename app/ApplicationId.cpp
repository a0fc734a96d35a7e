#include "app/ApplicationId.h"

#include <cstdint>
#include <cstdio>

namespace {

// FNV-1a: stable from run to run and from build to build, unlike std::hash.
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string ApplicationIdFor(bool installed, const std::string& executableFolder) {
    if (installed) return kApplicationId;
    // A D-Bus name element: letters, digits and '_', not starting with a digit.
    char element[24];
    std::snprintf(element, sizeof element, "Copy_%016llx", static_cast<unsigned long long>(Fnv1a(executableFolder)));
    return std::string(kApplicationId) + "." + element;
}
