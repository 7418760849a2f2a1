// The one interface program: every kind of the kinds' table, the default
// kind (the police interface) unless the command line names another.
#include "app/ui/ProgramUnit.h"

#include <vector>

int main(int argc, char** argv) {
    std::vector<tavrel::TKindStart> kinds = tavrel::EveryKindStart();
    return tavrel::RunProgram(argc, argv, kinds);
}
