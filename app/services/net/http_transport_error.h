#pragma once

#include <stdexcept>
#include <string>

namespace corvana {

// An HTTP exchange that produced no answer: the server could not be reached, the connection
// broke, or no answer came within the time limit. Not a ServiceException: callers that care
// about the server's own answers see those as the service's typed exceptions instead.
class HttpTransportError final : public std::runtime_error {
public:
    enum class Kind { connection, timedOut };
    HttpTransportError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace corvana
