// SPDX-License-Identifier: MIT
// The value of a key of a parsed JSON document as a fresh text: strings as
// they are, numbers in their shortest decimal form, true/false as words,
// objects and arrays as unformatted JSON; null for JSON null or no key.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cgiruntime/host.h>

namespace {

char *copy_of(const char *text) {
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

// Integers print without a fraction; others with the fewest digits that
// read back as the same double.
char *number_text(double value) {
    char text[64];
    if (std::nearbyint(value) == value && std::fabs(value) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(text, sizeof text, "%.*g", precision, value);
            if (std::strtod(text, nullptr) == value) {
                break;
            }
        }
    }
    return copy_of(text);
}

} // namespace

extern "C" char *json_get_string(cJSON *doc, const char *key) {
    if (doc == nullptr || key == nullptr) {
        return nullptr;
    }
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(doc, key);
    if (item == nullptr || cJSON_IsNull(item) || cJSON_IsInvalid(item)) {
        return nullptr;
    }
    if (cJSON_IsString(item)) {
        return copy_of(item->valuestring != nullptr ? item->valuestring : "");
    }
    if (cJSON_IsNumber(item)) {
        return number_text(item->valuedouble);
    }
    if (cJSON_IsBool(item)) {
        return copy_of(cJSON_IsTrue(item) ? "true" : "false");
    }
    // cJSON allocates with malloc unless told otherwise, so free() releases it.
    return cJSON_PrintUnformatted(item);
}
