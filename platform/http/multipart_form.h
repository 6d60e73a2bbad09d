#pragma once
// The body of a "multipart/form-data" post split into request values.
#include <cstddef>
#include <string_view>

#include "platform/http/http_values.h"

enum class MultipartResult { Ok, Malformed, TooManyParts };

// Adds each part with a name to the values, in order: a part with a file
// name as an uploaded file, any other as a plain field stored URL-encoded
// (so URL_Decode gives back its exact text). content_type is the request's
// Content-Type header, which names the boundary. Parts without a name are
// skipped. Nothing is added unless the whole body is well formed and holds
// at most max_parts parts.
MultipartResult ParseMultipartForm(std::string_view content_type, std::string_view body, HttpValues& values,
                                   size_t max_parts);
