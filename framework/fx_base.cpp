#include "framework/fx_base.h"

#include <string>

#include "sdk/ffglex/scoped_bindings.h"

namespace {

// Samples the visible part of the input (i_uv already spans 0..maxUV) and keeps its
// premultiplied colour.
constexpr const char kPassThroughFS[] =
    "void main() {\n"
    "    fragColor = texture(inputTexture, i_uv);\n"
    "}\n";

}  // namespace

FXBase::FXBase() {
    SetFragmentShader(kPassThroughFS);
}

uint32_t FXBase::Init() {
    return ffgl::kSuccess;
}

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    const ffgl::TextureStruct* input = ffglqs::FirstInputTexture(frame);
    if (input == nullptr) return ffgl::kFailure;
    ffglex::ScopedActiveTextureUnit unit(0);
    ffglex::Scoped2DTextureBinding texture(input->handle);
    BeforeMainDraw();
    ScreenQuad().Draw();
    AfterMainDraw();
    return ffgl::kSuccess;
}

void FXBase::Clean() {}

void FXBase::Configure(std::string_view effectSource, bool make3D, int autoMaterial,
                       int scopeDefault) {
    (void)effectSource;
    (void)make3D;
    (void)autoMaterial;
    (void)scopeDefault;
    for (const auto& p : GetParams()) SetParamDisplayName(p, DisplayNameFor(p->GetName()));
}

std::string FXBase::DisplayNameFor(std::string_view internalName) {
    std::string out(internalName);
    for (char& c : out) {
        if (c == '_') c = ' ';
    }
    return out;
}
