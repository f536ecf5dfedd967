// SPDX-License-Identifier: MIT
// A finding as one line of JSON, for scripts that read a run's findings
// as they come.
#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "report.h"

namespace cgifuzz {

std::string json_line(const Report &report) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> item(cJSON_CreateObject(), cJSON_Delete);
    cJSON *object = item.get();
    cJSON_AddStringToObject(object, "row", report.row.c_str());
    cJSON_AddStringToObject(object, "class", report.cls.c_str());
    cJSON_AddStringToObject(object, "file", report.location.file.c_str());
    cJSON_AddNumberToObject(object, "line", report.location.line);
    cJSON_AddStringToObject(object, "function", report.location.function.c_str());
    cJSON_AddStringToObject(object, "module_offset", report.location.module_offset.c_str());
    cJSON_AddStringToObject(object, "field", report.field.c_str());
    cJSON_AddStringToObject(object, "detail", report.detail.c_str());
    cJSON_AddStringToObject(object, "replay", report.replay.c_str());
    cJSON_AddStringToObject(object, "body", report.body.c_str());
    cJSON_AddStringToObject(object, "first_body", report.first_body.c_str());
    cJSON_AddNumberToObject(object, "seconds", report.seconds);
    cJSON_AddNumberToObject(object, "requests", static_cast<double>(report.requests));
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(object), cJSON_free);
    return text != nullptr ? std::string(text.get()) + "\n" : "{}\n";
}

} // namespace cgifuzz
