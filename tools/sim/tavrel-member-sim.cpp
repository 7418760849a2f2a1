// The member-card interface with the simulated device module: runnable
// without the hardware, for tests, demos and integrators. It runs the module
// beside it (libtavrel-member-sim.so) the way DriverLibrary would.
#include "app/InterfaceKindTableUnit.h"
#include "app/ui/ProgramUnit.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    const TKindStart kinds[] = {StartOf(MemberKind, "libtavrel-member-sim.so")};
    return RunProgram(argc, argv, kinds);
}
