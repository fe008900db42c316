// Qori Meshglobus: a glowing wire grid over the picture that bulges into a slowly spinning
// sphere. Everything it does comes from its constructor: its parameters and its configuration.
#pragma once

#include "framework/fx_base.h"

class IMAG_Meshglobus : public FXBase {
  public:
    IMAG_Meshglobus();
};
