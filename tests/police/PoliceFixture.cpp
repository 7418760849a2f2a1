/*
 * Reads the log file and converts its GBK bytes to UTF-8.
 */
#include "PoliceFixture.h"

#include "common/Codepage.h"
#include "settings/LogFileUnit.h"

namespace tavrel::test {

std::string PoliceFixture::Log() const {
    return GbkToUtf8(ReadFile(LogFile->FileName));
}

} // namespace tavrel::test
