#include "app/InstanceLockUnit.h"
#include "app/InterfaceKindTableUnit.h"
#include "settings/SysOptionUnit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

// What the settings file, the command line and the data folder know of each
// kind: the row's fields and what is found in the key table through them.
TEST(InterfaceKindTable, EachKindsKeysDefaultsAndNamesAreTheSettingsOwn) {
    struct Case {
        int32_t kind;
        std::string name;
        std::string portKey;
        int32_t defaultPort;
        std::string webPortKey;
        std::string optionSection; // empty: no driver module
        std::string driverSection;
    };
    const std::vector<Case> cases{
        {PoliceKind, "police", "PolicePortNo", 8885, "PoliceWebPortNo", "", ""},
        {DoorlockKind, "doorlock", "DoorlockPortNo", 8886, "DoorlockWebPortNo", "DoorlockOption",
         "DoorlockDriver"},
        {MemberKind, "member", "MemberPortNo", 8883, "MemberWebPortNo", "MemberOption",
         "MemberDriver"},
    };
    const TSysOption defaults("unused");
    ASSERT_EQ(InterfaceKinds().size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const TInterfaceKindRow& row = InterfaceKinds()[i];
        EXPECT_EQ(row.Kind, c.kind) << "the default kind first, then by number";
        EXPECT_EQ(FindInterfaceKind(c.name), &row);
        EXPECT_EQ(FindInterfaceKind(c.kind), &row);
        EXPECT_EQ(PortKey(row), c.portKey);
        EXPECT_EQ(defaults.*row.PortNo, c.defaultPort);
        EXPECT_EQ(WebPortKey(row), c.webPortKey);
        EXPECT_EQ(defaults.*row.WebPortNo, 0) << "no web door unless one is set";
        EXPECT_EQ(TInstanceLock::FileNameFor("/data/", row.Name), "/data/" + c.name + ".lock");
        ASSERT_EQ(row.Driver.has_value(), !c.optionSection.empty());
        if (row.Driver) {
            EXPECT_EQ(DriverOptionSection(*row.Driver), c.optionSection);
            EXPECT_EQ(std::string(row.Driver->DriverSection), c.driverSection);
        }
    }
    EXPECT_EQ(&DefaultInterfaceKind(), FindInterfaceKind(PoliceKind));
    EXPECT_EQ(FindInterfaceKind(std::string_view("Police")), nullptr) << "names are exact";
    EXPECT_EQ(FindInterfaceKind(0), nullptr);
}

} // namespace
