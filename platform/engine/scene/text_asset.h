#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine_object.h"

namespace corvend::engine {

// A file carried as it is: its bytes, and the same bytes as text (UTF-8).
class TextAsset final : public EngineObject {
    CORVEND_OBJECT(TextAsset)

public:
    TextAsset() = default;
    explicit TextAsset(std::string text) : text_(std::move(text)) {}

    const std::string& text() const {
        CheckAlive();
        return text_;
    }
    std::vector<uint8_t> bytes() const {
        CheckAlive();
        return {text_.begin(), text_.end()};
    }
    size_t dataSize() const { return text_.size(); }
    std::string ToString() const override { return text_; }

private:
    std::string text_;
};

}  // namespace corvend::engine
