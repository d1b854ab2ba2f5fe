/*
 * Gives services a common exception base and a macro that stamps out one final type per kind of
 * failure. Catching the base handles them all, while the type name stays readable in the printed
 * text.
 */
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvana {

// A failure a service raises itself: one message, printed as "TypeName: message".
class ServiceException : public std::exception {
public:
    ServiceException(const char* typeName, QString message)
        : m_message(std::move(message))
        , m_what(std::string(typeName) + ": " + m_message.toStdString())
    {
    }

    [[nodiscard]] const QString& message() const { return m_message; }
    // The text is built in the constructor, so nothing is allocated here; the pointer is valid as
    // long as the exception object lives.
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }
    [[nodiscard]] QString text() const { return QString::fromStdString(m_what); }

private:
    // Must stay declared before m_what, whose initializer reads it after the constructor argument
    // has been moved from.
    QString m_message;
    std::string m_what;
};

#define CORVANA_SERVICE_EXCEPTION(Name)                                                            \
    class Name final : public ::corvana::ServiceException {                                        \
    public:                                                                                        \
        explicit Name(QString message)                                                             \
            : ServiceException(#Name, std::move(message))                                          \
        {                                                                                          \
        }                                                                                          \
    }

} // namespace corvana
