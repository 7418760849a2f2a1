/*
 * Prints findings to the caller's stream as they arrive and keeps separate totals of warnings and
 * faults, while ok lines are not counted.
 */
#pragma once

#include <ostream>
#include <string>

namespace tavrel {

// The findings of a check, one line each, counted.
class TReport {
public:
    explicit TReport(std::ostream& out) : out_(out) {}
    void Ok(const std::string& text) { out_ << "ok: " << text << "\n"; }
    void Warning(const std::string& text) {
        out_ << "warning: " << text << "\n";
        ++warnings_;
    }
    void Fault(const std::string& text) {
        out_ << "fault: " << text << "\n";
        ++faults_;
    }
    int Faults() const { return faults_; }
    int Warnings() const { return warnings_; }

private:
    // Held by reference, so the stream must outlive the report.
    std::ostream& out_;
    int faults_ = 0;
    int warnings_ = 0;
};

} // namespace tavrel
