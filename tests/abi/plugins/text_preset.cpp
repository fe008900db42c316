// A test plugin with a text parameter, on the test plugins' glue (no GL): "Caption" (text, "hi"
// by default) and "Level" (standard, 0..1). It keeps a copy of the text it is given and hands it
// back by pointer (code 9), as text parameters do. Draws nothing.
#include "guest_plugin.h"

namespace {

class TextInstance : public guest::Instance {
  public:
    using Instance::Instance;
    ffgl::FFMixed Process(const ffgl::ProcessOpenGLStruct*) override { return guest::Ok(); }
};

guest::Instance* Create(const ffgl::Viewport& viewport) {
    return new TextInstance(viewport);
}

}  // namespace

const guest::Description guest::kPlugin{
    .id = "FXTP",
    .name = "Text Preset",
    .about = "test plugin: a text parameter",
    .params = {{.name = "Caption", .type = ffgl::kParamText, .text = "hi"},
               {.name = "Level", .value = 0.5f}},
    .inputs = 0,
    .setTime = false,
    .create = &Create,
};
