// The fuzzer's bytes as a JSON document, as the library's file readers parse them.
#pragma once

#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace dqx::fuzz {

// False when the bytes are no JSON document: nothing to feed then.
inline bool ParseJson(const uint8_t* data, size_t size, Json::Value* document) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Json::CharReaderBuilder builder;
    std::string errors;
    return Json::parseFromStream(builder, in, document, &errors);
}

}  // namespace dqx::fuzz
