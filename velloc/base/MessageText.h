#ifndef VELLOC_MESSAGETEXT_H
#define VELLOC_MESSAGETEXT_H

#include <string>
#include <utility>

namespace velloc {

// The one kind of exception of the tool: a failure that ends a handler's work,
// carrying the text to report. It owns its text, so the text stays valid while
// the exception travels. Only the factory and the driver catch it.
class MessageText {
public:
    explicit MessageText(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace velloc

#endif
