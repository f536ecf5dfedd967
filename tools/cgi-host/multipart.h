// SPDX-License-Identifier: MIT
// Splitting a multipart/form-data body the way the module expects an upload:
// the raw body stays on descriptor 0, and argv[1] names its text fields and
// where the uploaded file's bytes lie within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cgihost {

// Whether a Content-Type value names multipart/form-data.
bool is_form_data(std::string_view content_type);

// The boundary parameter of a multipart/form-data Content-Type value, or
// nothing when the value is another type or names no usable boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// How much of the text fields argv[1] carries: their URL-encoded text is
// cut to at most limit bytes, whole escapes and whole names only, so that
// an upload costs no more memory than its body.
struct FieldCut {
    size_t limit = SIZE_MAX;
    uint64_t encoded = 0; // set: the fields' URL-encoded length before the cut
};

// The text for argv[1]: each text field as name=value, URL-encoded, joined by
// '&', then "put_file=OFFSET,LENGTH" for the first part that carries a file
// name (offset and length of its content within body). Fields named
// "put_file" are left out, so that only the host says where the upload is.
// Nothing when the body is not well-formed multipart with this boundary.
std::optional<std::string> split_multipart(std::string_view body, std::string_view boundary,
                                           FieldCut *cut = nullptr);

// Percent-encodes every byte except letters, digits and "-._~".
void url_encode(std::string_view text, std::string &out);

} // namespace cgihost
