#include "app/core/translation.h"

#include <atomic>
#include <vector>

namespace tavisk {

namespace {

// Set before the threads that read it start, and never replaced, so a plain load suffices; the
// atomic keeps a late reader from seeing half of it.
std::atomic<const Translator*> current{nullptr};

}  // namespace

void set_translator(std::unique_ptr<const Translator> translator) {
    // Each is kept to the end, a replaced one too: a worker may still be translating with it.
    static std::vector<std::unique_ptr<const Translator>> kept;
    current.store(translator.get(), std::memory_order_release);
    if (translator) {
        kept.push_back(std::move(translator));
    }
}

std::string trc(std::string_view context, std::string_view source) {
    if (const Translator* translator = current.load(std::memory_order_acquire)) {
        if (std::string text = translator->text(context, source); !text.empty()) {
            return text;
        }
    }
    return std::string(source);
}

std::string tr(std::string_view source) {
    return trc({}, source);
}

std::string trn(std::string_view one, std::string_view many, std::uint64_t count) {
    if (const Translator* translator = current.load(std::memory_order_acquire)) {
        if (std::string text = translator->plural(one, many, count); !text.empty()) {
            return text;
        }
    }
    return std::string(count == 1 ? one : many);
}

}  // namespace tavisk
