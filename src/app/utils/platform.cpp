#include "app/utils/platform.h"

#include <random>

namespace tavisk::platform {

std::string error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

std::string random_suffix() {
    static constexpr char ALPHABET[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
    std::string suffix(6, '0');
    for (char& c : suffix) {
        c = ALPHABET[pick(engine)];
    }
    return suffix;
}

}  // namespace tavisk::platform
