// SPDX-License-Identifier: MIT
// The findings as a SARIF 2.1.0 log: one run of cgi-fuzz, a rule for each
// class found, and a result for each finding at the handler's source line.
// A source under the working directory is given relative to it, through
// the base SRCROOT, which is how code-scanning services match a result to
// a file of the repository; any other one is an absolute file URI.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "report.h"

namespace cgifuzz {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

const char *rule_text(const std::string &cls) {
    if (cls == "command-injection") {
        return "A form value reaches a command that a shell would run.";
    }
    if (cls == "path-traversal") {
        return "A form value makes a file path leave its directory or chooses it whole.";
    }
    if (cls == "memory-error") {
        return "AddressSanitizer or LeakSanitizer reported a memory error.";
    }
    if (cls == "undefined-behaviour") {
        return "UBSan reported undefined behaviour.";
    }
    if (cls == "timeout") {
        return "A request ran past the time limit.";
    }
    return "The handler crashed.";
}

// The URI of path: percent-encoded but for unreserved bytes and '/'.
std::string uri_path(const std::string &path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string working_dir() {
    char dir[PATH_MAX];
    return getcwd(dir, sizeof dir) != nullptr ? std::string(dir) + "/" : "/";
}

cJSON *text_object(const std::string &text) {
    cJSON *object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "text", text.c_str());
    return object;
}

cJSON *physical_location(const Location &where, const std::string &root) {
    cJSON *physical = cJSON_CreateObject();
    cJSON *artifact = cJSON_AddObjectToObject(physical, "artifactLocation");
    std::string file = where.file.empty()
                           ? where.module_offset.substr(0, where.module_offset.rfind('+'))
                           : where.file;
    if (file.rfind(root, 0) == 0) {
        cJSON_AddStringToObject(artifact, "uri", uri_path(file.substr(root.size())).c_str());
        cJSON_AddStringToObject(artifact, "uriBaseId", "SRCROOT");
    } else if (!file.empty() && file[0] == '/') {
        cJSON_AddStringToObject(artifact, "uri", ("file://" + uri_path(file)).c_str());
    } else {
        cJSON_AddStringToObject(artifact, "uri", uri_path(file).c_str());
    }
    if (!where.file.empty() && where.line > 0) {
        cJSON_AddNumberToObject(cJSON_AddObjectToObject(physical, "region"), "startLine",
                                where.line);
    }
    return physical;
}

cJSON *result(const Report &report, int rule_index, const std::string &root) {
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "ruleId", report.cls.c_str());
    cJSON_AddNumberToObject(item, "ruleIndex", rule_index);
    cJSON_AddStringToObject(item, "level", "error");
    std::string field = report.field.empty() ? "(unknown)" : report.field;
    cJSON_AddItemToObject(item, "message",
                          text_object(report.cls + " in " + report.row + " through the field " +
                                      field + ": " + report.detail + "\nReplay: " + report.replay));
    cJSON *location = cJSON_CreateObject();
    cJSON_AddItemToObject(location, "physicalLocation", physical_location(report.location, root));
    if (!report.location.function.empty()) {
        cJSON *logical = cJSON_AddArrayToObject(location, "logicalLocations");
        cJSON *function = cJSON_CreateObject();
        cJSON_AddStringToObject(function, "name", report.location.function.c_str());
        cJSON_AddStringToObject(function, "kind", "function");
        cJSON_AddItemToArray(logical, function);
    }
    cJSON_AddItemToArray(cJSON_AddArrayToObject(item, "locations"), location);
    cJSON *fingerprints = cJSON_AddObjectToObject(item, "partialFingerprints");
    cJSON_AddStringToObject(fingerprints, "cgiFuzzFinding/v1",
                            (report.row + "|" + report.cls + "|" + report.location.key()).c_str());
    cJSON *properties = cJSON_AddObjectToObject(item, "properties");
    cJSON_AddStringToObject(properties, "row", report.row.c_str());
    cJSON_AddStringToObject(properties, "field", report.field.c_str());
    cJSON_AddStringToObject(properties, "replay", report.replay.c_str());
    cJSON_AddStringToObject(properties, "body", report.body.c_str());
    cJSON_AddStringToObject(properties, "firstBody", report.first_body.c_str());
    return item;
}

} // namespace

bool write_sarif(const std::string &path, const std::vector<Report> &reports) {
    Json log(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(log.get(), "$schema", "https://json.schemastore.org/sarif-2.1.0.json");
    cJSON_AddStringToObject(log.get(), "version", "2.1.0");
    cJSON *run = cJSON_CreateObject();
    cJSON_AddItemToArray(cJSON_AddArrayToObject(log.get(), "runs"), run);
    cJSON *driver = cJSON_AddObjectToObject(cJSON_AddObjectToObject(run, "tool"), "driver");
    cJSON_AddStringToObject(driver, "name", "cgi-fuzz");
    cJSON *rules = cJSON_AddArrayToObject(driver, "rules");
    std::vector<std::string> classes;
    std::string root = working_dir();
    cJSON *base =
        cJSON_AddObjectToObject(cJSON_AddObjectToObject(run, "originalUriBaseIds"), "SRCROOT");
    cJSON_AddStringToObject(base, "uri", ("file://" + uri_path(root)).c_str());
    cJSON *results = cJSON_AddArrayToObject(run, "results");
    for (const Report &report : reports) {
        size_t index = 0;
        while (index < classes.size() && classes[index] != report.cls) {
            ++index;
        }
        if (index == classes.size()) {
            classes.push_back(report.cls);
            cJSON *rule = cJSON_CreateObject();
            cJSON_AddStringToObject(rule, "id", report.cls.c_str());
            cJSON_AddItemToObject(rule, "shortDescription", text_object(rule_text(report.cls)));
            cJSON_AddItemToArray(rules, rule);
        }
        cJSON_AddItemToArray(results, result(report, static_cast<int>(index), root));
    }
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(log.get()), cJSON_free);
    FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr || text == nullptr) {
        if (out != nullptr) {
            std::fclose(out);
        }
        return false;
    }
    bool written = std::fputs(text.get(), out) >= 0 && std::fputc('\n', out) != EOF;
    return std::fclose(out) == 0 && written;
}

} // namespace cgifuzz
