#pragma once

#include "fakeserver.h"

#include <functional>
#include <optional>
#include <string>

namespace fakes {

// The boundary parameter of a multipart Content-Type, unquoted.
std::optional<std::string> multipartBoundary(const std::string &contentType);

// Incremental MIME multipart parser (RFC 2046): parts of any size stream through without being
// buffered; only the headers of a part and a boundary-sized tail are held.
class MultipartParser
{
public:
    explicit MultipartParser(const std::string &boundary);

    std::function<bool(const HeaderMap &headers)> onPartBegin;
    std::function<bool(const char *data, size_t len)> onPartData;
    std::function<bool()> onPartEnd;

    bool feed(const char *data, size_t len); // false on a syntax error or when a callback said stop
    bool finished() const { return m_state == State::Epilogue; }
    const std::string &error() const { return m_error; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue };
    bool fail(const std::string &why);
    std::string m_delimiter; // CRLF "--" boundary
    std::string m_buffer;
    State m_state = State::Preamble;
    std::string m_error;
};

// One part of a fully buffered multipart body.
struct MimePart
{
    HeaderMap headers;
    std::string body;
};
std::optional<std::vector<MimePart>> parseMultipart(const std::string &body, const std::string &boundary,
                                                    std::string *error);

// "Name: value" lines up to an empty line; returns the offset after the blank line or npos.
size_t parseHeaderBlock(const std::string &text, size_t from, HeaderMap &out);

} // namespace fakes
