// The beat streak: a radial streak towards a movable centre that pulses with the host's bar.
#pragma once

#include "framework/fxbase.h"

class Vexa_Kandorvale : public FXBase {
public:
    Vexa_Kandorvale();
    ~Vexa_Kandorvale() override = default;
};
