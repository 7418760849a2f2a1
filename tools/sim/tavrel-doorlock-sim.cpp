// The door-lock interface with the simulated encoder module: runnable without
// the hardware, for tests, demos and integrators. It runs the module beside
// it (libtavrel-doorlock-sim.so) the way DriverLibrary would.
#include "app/InterfaceKindTableUnit.h"
#include "app/ui/ProgramUnit.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    const TKindStart kinds[] = {StartOf(DoorlockKind, "libtavrel-doorlock-sim.so")};
    return RunProgram(argc, argv, kinds);
}
