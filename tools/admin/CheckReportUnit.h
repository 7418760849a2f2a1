#pragma once

#include "common/StrUtils.h"

#include <ostream>
#include <string>

namespace tavrel {

// The findings of a check, one line each, counted. What a finding quotes
// (settings, a module's texts, paths, error texts) may hold anything: it
// reaches the terminal escaped (TerminalText), so that no finding can erase
// or forge another.
class TReport {
public:
    explicit TReport(std::ostream& out) : out_(out) {}
    void Ok(const std::string& text) { out_ << "ok: " << TerminalText(text) << "\n"; }
    void Warning(const std::string& text) {
        out_ << "warning: " << TerminalText(text) << "\n";
        ++warnings_;
    }
    void Fault(const std::string& text) {
        out_ << "fault: " << TerminalText(text) << "\n";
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
