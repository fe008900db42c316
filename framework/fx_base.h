// FXBase: the framework object every effect of the family derives from. An effect's
// constructor adds its own parameters and calls Configure once; it overrides nothing.
//
// For now the frame draws the input unchanged through the main program (premultiplied in,
// premultiplied out); the analysis and output stages, the framework's parameters and the
// program assembly replace that behind the same hooks.
#pragma once

#include <string_view>

#include "sdk/ffglqs/plugin.h"

class FXBase : public ffglqs::Effect {
  public:
    FXBase();
    ~FXBase() override = default;

    // SDK hooks: GL initialisation, the frame, GL teardown (may run more than once).
    uint32_t Init() override;
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
    void Clean() override;

    // Hooks for effects; the framework's versions do nothing.
    virtual void BeforeMainDraw() {}  // just before the main pass draws
    virtual void AfterMainDraw() {}   // just after the main pass draws
    virtual void AfterAnalysis() {}   // once per frame after analysis, host viewport restored
    virtual void BindBrand(GLuint mainProgram) { (void)mainProgram; }  // only with branding on
    virtual void UnbindBrand() {}

  protected:
    // Called once, last, by the effect's constructor: `effectSource` is the effect's GLSL
    // fragment source, `make3D` asks for the studio relief, `autoMaterial` (0..9) is the debris
    // material of "Auto", `scopeDefault` picks the "Scope"/"Mask_Source" defaults.
    // Today it gives every parameter its display name (the internal name with blanks for
    // underscores); the effect source and settings are taken over by the program assembly.
    void Configure(std::string_view effectSource, bool make3D, int autoMaterial, int scopeDefault);

    // The text a host shows for an internal parameter name: "_" becomes " ".
    static std::string DisplayNameFor(std::string_view internalName);
};
