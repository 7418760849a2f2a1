#pragma once

// The recording member-card device lives with the other recording device.
#include "support/RecordingDevices.h"
