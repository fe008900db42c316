// Plays the host's part in OpenGL: it owns the input texture and the output framebuffer, and it
// sets, records and compares GL state. A texture or framebuffer is allocated first and then used
// for uploads, drawing or reading back, with the host's bindings saved around that work. For state
// checks, snapshots are captured before and after a call, Diff turns their differences into lines
// of text, and JudgeState sorts those lines by the item names in them. The GL functions here need
// a current context.
#define GL_GLEXT_PROTOTYPES 1
#include "gl_host.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "plugin.h"

namespace fxhost {
namespace {

// glGetIntegerv leaves its target alone when it rejects the name, so 0 comes back in that case.
// The error stays pending for DrainGlErrors.
GLint GetInt(GLenum e) {
    GLint v = 0;
    glGetIntegerv(e, &v);
    return v;
}

// Saves and restores the 2D binding of the active unit and the framebuffer bindings around our
// own object setup, so that preparing host objects never disturbs the state under test.
class SavedBindings {
  public:
    // The texture binding belongs to the unit active now, so code in this scope must not switch
    // units, or the destructor would restore it on the wrong one.
    SavedBindings()
        : texture_(GetInt(GL_TEXTURE_BINDING_2D)),
          draw_(GetInt(GL_DRAW_FRAMEBUFFER_BINDING)),
          read_(GetInt(GL_READ_FRAMEBUFFER_BINDING)),
          unpack_(GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING)),
          pack_(GetInt(GL_PIXEL_PACK_BUFFER_BINDING)) {}
    // Also runs when HostFramebuffer::Allocate throws. The draw and read framebuffers are restored
    // separately because binding GL_FRAMEBUFFER would set both to one value.
    ~SavedBindings() {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_));
    }
    SavedBindings(const SavedBindings&) = delete;
    SavedBindings& operator=(const SavedBindings&) = delete;

  private:
    GLint texture_, draw_, read_, unpack_, pack_;
};

}  // namespace

// The same state that ApplyContractState sets, as a snapshot. The two must be changed together, or
// JudgeState would measure the host's state against defaults that were never applied. Fields not
// set here keep the snapshot's own initial values.
GlStateSnapshot ContractState(int fbo, const int viewport[4]) {
    GlStateSnapshot s;
    s.program = 0;
    s.activeTexture = GL_TEXTURE0;
    s.blendSrcRgb = s.blendSrcAlpha = GL_ONE;
    s.blendDstRgb = s.blendDstAlpha = GL_ZERO;
    s.blendEqRgb = s.blendEqAlpha = GL_FUNC_ADD;
    s.depthFunc = GL_LESS;
    s.cullMode = GL_BACK;
    s.frontFace = GL_CCW;
    for (bool& m : s.colourMask) m = true;
    s.depthMask = true;
    s.polygonMode = GL_FILL;
    s.drawFbo = s.readFbo = fbo;
    for (int i = 0; i < 4; ++i) s.viewport[i] = viewport[i];
    return s;
}

// --- Judging a call's state changes ----------------------------------------------------------

namespace {

// The item a line of GlStateSnapshot::Diff names: "texture unit 3" of "texture unit 3: 0 -> 17".
std::string ItemOf(const std::string& line) {
    // Item names therefore must not contain ": " themselves. A line without it is returned whole.
    return line.substr(0, line.find(": "));
}

// These strings, like "scissor box" in JudgeState, must match the names Diff writes. Renaming one
// there changes the verdict without any compile error.
bool AlwaysHostsOwn(const std::string& item) {
    return item == "draw framebuffer" || item == "read framebuffer" ||
           item.rfind("viewport[", 0) == 0;
}

}  // namespace

// Gives one entry per changed item. The flag is false if the host had already handed the item over
// with a value other than the default, and true otherwise. If the depth function was GL_LESS and
// becomes GL_ALWAYS, the flag is true; if it was GL_ALWAYS and becomes GL_LESS, it is false.
std::vector<StateChange> JudgeState(const GlStateSnapshot& before, const GlStateSnapshot& after) {
    // The defaults, with the host's framebuffer and viewport; the scissor box counts only while
    // the test is on, and the clear colour's default is GL's (0, 0, 0, 0).
    GlStateSnapshot defaults = ContractState(before.drawFbo, before.viewport);
    // ContractState gives both framebuffers the draw binding; a host with a different read
    // framebuffer has its own value put back here.
    defaults.readFbo = before.readFbo;
    for (int i = 0; i < 4; ++i) defaults.scissorBox[i] = before.scissorBox[i];
    std::vector<std::string> hostsOwn;
    // Items where the host's state departs from the defaults before the call.
    for (const std::string& d : defaults.Diff(before)) hostsOwn.push_back(ItemOf(d));
    std::vector<StateChange> out;
    for (const std::string& d : before.Diff(after)) {
        const std::string item = ItemOf(d);
        const bool handedOverOdd =
            std::find(hostsOwn.begin(), hostsOwn.end(), item) != hostsOwn.end() ||
            (item.rfind("scissor box", 0) == 0 && before.scissorTest);
        // The framebuffers and the viewport are flagged whatever values the host gave them, since
        // they have no default of their own.
        out.push_back({d, AlwaysHostsOwn(item) || !handedOverOdd});
    }
    return out;
}

void ApplyContractState(int fbo, const int viewport[4]) {
    glUseProgram(0);
    // Texture bindings are per unit, so each unit is made active in turn. glBindSampler takes the
    // plain unit number instead.
    for (GLenum unit = 0; unit < GlStateSnapshot::kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(unit, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    // The element array buffer belongs to the vertex array, so it is not in the list of targets
    // below.
    glBindVertexArray(0);
    for (GLenum target :
         {GL_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER}) {
        glBindBuffer(target, 0);
    }
    for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST,
                       GL_PROGRAM_POINT_SIZE, GL_FRAMEBUFFER_SRGB}) {
        glDisable(cap);
    }
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glDepthFunc(GL_LESS);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // Binds the draw and the read framebuffer at once, as ContractState expects.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// Empties GL's error flags and returns the first one found, or GL_NO_ERROR. Calling it before the
// code under test keeps older errors from being blamed on that code.
uint32_t DrainGlErrors() {
    GLenum first = GL_NO_ERROR;
    // glGetError hands out one flag per call. The bound ends the loop even if it keeps returning
    // an error.
    for (int i = 0; i < 64; ++i) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

// --- HostTexture -----------------------------------------------------------------------------

HostTexture::~HostTexture() {
    Release();
}

// The name alone marks ownership: the source is left with 0, so its destructor deletes nothing and
// Upload on it throws, though its sizes remain.
HostTexture::HostTexture(HostTexture&& other) noexcept
    : name_(std::exchange(other.name_, 0)),
      width_(other.width_),
      height_(other.height_),
      hwWidth_(other.hwWidth_),
      hwHeight_(other.hwHeight_) {}

HostTexture& HostTexture::operator=(HostTexture&& other) noexcept {
    if (this != &other) {
        // The texture held so far is deleted first, or its name would be lost. This is why
        // self-assignment is skipped.
        Release();
        name_ = std::exchange(other.name_, 0);
        width_ = other.width_;
        height_ = other.height_;
        hwWidth_ = other.hwWidth_;
        hwHeight_ = other.hwHeight_;
    }
    return *this;
}

void HostTexture::Release() noexcept {
    // Needs the context that owns the texture to be current, so an object with a texture must end
    // before that context does.
    if (name_ != 0) glDeleteTextures(1, &name_);
    name_ = 0;
}

// The image may be smaller than the texture that holds it: a 640 x 360 picture can sit in a 1024 x
// 512 texture. The reverse is refused, since Upload would write outside the texture.
void HostTexture::Allocate(uint32_t width, uint32_t height, uint32_t hardwareWidth,
                           uint32_t hardwareHeight) {
    if (width == 0 || height == 0 || hardwareWidth < width || hardwareHeight < height) {
        throw HostError("bad input texture size " + std::to_string(width) + "x" +
                        std::to_string(height) + " in " + std::to_string(hardwareWidth) + "x" +
                        std::to_string(hardwareHeight));
    }
    SavedBindings saved;
    Release();
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    // Gives the area beyond the image a defined content, transparent black. The size is widened
    // before multiplying: 32768 x 32768 x 4 is 4294967296, which wraps to 0 in 32 bits.
    std::vector<uint8_t> zeros(size_t{hardwareWidth} * hardwareHeight * 4, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(hardwareWidth),
                 static_cast<GLsizei>(hardwareHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    width_ = width;
    height_ = height;
    hwWidth_ = hardwareWidth;
    hwHeight_ = hardwareHeight;
}

void HostTexture::Upload(const Image& image) {
    // The size has to match exactly, as glTexSubImage2D reads width_ * height_ pixels from the
    // image whatever its real size.
    if (name_ == 0 || image.width != width_ || image.height != height_) {
        throw HostError("input image " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + " does not match the input texture " +
                        std::to_string(width_) + "x" + std::to_string(height_));
    }
    SavedBindings saved;
    // With a buffer bound here, GL would take the pixel pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Fills the corner at the texture's origin; the first row of the image becomes the bottom row.
    // The rest of a larger texture keeps its zeros.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_),
                    static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
}

// --- HostFramebuffer -------------------------------------------------------------------------

HostFramebuffer::~HostFramebuffer() {
    Release();
}

// Both names move together and become 0 in the source, which then has nothing to delete.
HostFramebuffer::HostFramebuffer(HostFramebuffer&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)),
      texture_(std::exchange(other.texture_, 0)),
      width_(other.width_),
      height_(other.height_) {}

HostFramebuffer& HostFramebuffer::operator=(HostFramebuffer&& other) noexcept {
    if (this != &other) {
        Release();
        fbo_ = std::exchange(other.fbo_, 0);
        texture_ = std::exchange(other.texture_, 0);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

void HostFramebuffer::Release() noexcept {
    // The framebuffer goes before the texture attached to it. Zeroing the names makes a second
    // call do nothing.
    if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    fbo_ = 0;
    texture_ = 0;
}

// A second call replaces the earlier framebuffer. With `floatColour` the texture stores 32-bit
// floats, so values outside 0 to 1 and fine differences survive for ReadFloat; otherwise they are
// clamped and rounded to 8 bits.
void HostFramebuffer::Allocate(uint32_t width, uint32_t height, bool floatColour) {
    if (width == 0 || height == 0) throw HostError("empty output framebuffer");
    SavedBindings saved;
    Release();
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, floatColour ? GL_RGBA32F : GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA,
                 floatColour ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, which this texture does not have; without a
    // plain filter it would be incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    width_ = width;
    height_ = height;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Leaves the object empty, not half made, before throwing.
        Release();
        throw HostError("output framebuffer incomplete (status " + std::to_string(status) + ")");
    }
}

// Leaves its framebuffer, viewport and clear colour in place for the drawing that follows, so
// there is no SavedBindings here. glClear ignores the viewport and covers the whole framebuffer,
// but it does obey the scissor test and the colour mask.
void HostFramebuffer::BindAndClear(const ffgl::Viewport& viewport) const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y),
               static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The bottom row comes first, as in the images Upload takes. A float framebuffer is clamped to 0
// to 1 and converted to 8 bits.
Image HostFramebuffer::ReadRgba8() const {
    SavedBindings saved;
    Image out(width_, height_);
    // With a pack buffer bound, glReadPixels would write into it and treat the pointer as an
    // offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                 GL_UNSIGNED_BYTE, out.rgba.data());
    return out;
}

std::vector<float> HostFramebuffer::ReadFloat() const {
    SavedBindings saved;
    // Four floats per pixel, rows from the bottom up with no gaps: pixel (x, y) starts at (y *
    // width_ + x) * 4.
    std::vector<float> out(size_t{width_} * height_ * 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                 GL_FLOAT, out.data());
    return out;
}

// --- GlStateSnapshot -------------------------------------------------------------------------

GlStateSnapshot GlStateSnapshot::Capture() {
    GlStateSnapshot s;
    s.program = GetInt(GL_CURRENT_PROGRAM);
    // Read before the loop below, which changes the active unit, and put back after it, so that
    // capturing leaves the state as it was.
    s.activeTexture = GetInt(GL_ACTIVE_TEXTURE);
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        s.texture2D[unit] = GetInt(GL_TEXTURE_BINDING_2D);
        s.sampler[unit] = GetInt(GL_SAMPLER_BINDING);
    }
    glActiveTexture(static_cast<GLenum>(s.activeTexture));
    s.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    // This binding is part of the current vertex array, so binding another vertex array can change
    // it too.
    s.elementBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    s.uniformBuffer = GetInt(GL_UNIFORM_BUFFER_BINDING);
    s.pixelPack = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
    s.pixelUnpack = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    s.vertexArray = GetInt(GL_VERTEX_ARRAY_BINDING);
    s.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    s.depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    s.cullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    s.stencilTest = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
    s.programPointSize = glIsEnabled(GL_PROGRAM_POINT_SIZE) == GL_TRUE;
    s.framebufferSrgb = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    s.blendSrcRgb = GetInt(GL_BLEND_SRC_RGB);
    s.blendDstRgb = GetInt(GL_BLEND_DST_RGB);
    s.blendSrcAlpha = GetInt(GL_BLEND_SRC_ALPHA);
    s.blendDstAlpha = GetInt(GL_BLEND_DST_ALPHA);
    s.blendEqRgb = GetInt(GL_BLEND_EQUATION_RGB);
    s.blendEqAlpha = GetInt(GL_BLEND_EQUATION_ALPHA);
    s.depthFunc = GetInt(GL_DEPTH_FUNC);
    s.cullMode = GetInt(GL_CULL_FACE_MODE);
    s.frontFace = GetInt(GL_FRONT_FACE);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) s.colourMask[i] = mask[i] == GL_TRUE;
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    s.depthMask = depthMask == GL_TRUE;
    // Room for two values, since GL may return a front and a back mode. The core profile sets both
    // together, so the first is enough.
    GLint poly[2] = {};
    glGetIntegerv(GL_POLYGON_MODE, poly);
    s.polygonMode = poly[0];
    s.drawFbo = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFbo = GetInt(GL_READ_FRAMEBUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColour);
    return s;
}

// Called on the earlier snapshot, with the later one as argument. JudgeState reads these lines
// back, so the form "item: before -> after" is a format to keep.
std::vector<std::string> GlStateSnapshot::Diff(const GlStateSnapshot& after) const {
    std::vector<std::string> out;
    // Takes long so that one lambda serves GL names, enums and flags; a flag prints as 0 or 1, as
    // in "blend: 0 -> 1".
    auto cmp = [&out](const std::string& what, long before, long now) {
        if (before != now) {
            out.push_back(what + ": " + std::to_string(before) + " -> " + std::to_string(now));
        }
    };
    cmp("program", program, after.program);
    cmp("active texture", activeTexture, after.activeTexture);
    for (int u = 0; u < kUnits; ++u) {
        cmp("texture unit " + std::to_string(u), texture2D[u], after.texture2D[u]);
        cmp("sampler unit " + std::to_string(u), sampler[u], after.sampler[u]);
    }
    cmp("array buffer", arrayBuffer, after.arrayBuffer);
    cmp("element buffer", elementBuffer, after.elementBuffer);
    cmp("uniform buffer", uniformBuffer, after.uniformBuffer);
    cmp("pixel pack buffer", pixelPack, after.pixelPack);
    cmp("pixel unpack buffer", pixelUnpack, after.pixelUnpack);
    cmp("vertex array", vertexArray, after.vertexArray);
    cmp("blend", blend, after.blend);
    cmp("depth test", depthTest, after.depthTest);
    cmp("cull face", cullFace, after.cullFace);
    cmp("scissor test", scissorTest, after.scissorTest);
    cmp("stencil test", stencilTest, after.stencilTest);
    cmp("program point size", programPointSize, after.programPointSize);
    cmp("framebuffer sRGB", framebufferSrgb, after.framebufferSrgb);
    cmp("blend src rgb", blendSrcRgb, after.blendSrcRgb);
    cmp("blend dst rgb", blendDstRgb, after.blendDstRgb);
    cmp("blend src alpha", blendSrcAlpha, after.blendSrcAlpha);
    cmp("blend dst alpha", blendDstAlpha, after.blendDstAlpha);
    cmp("blend equation rgb", blendEqRgb, after.blendEqRgb);
    cmp("blend equation alpha", blendEqAlpha, after.blendEqAlpha);
    cmp("depth func", depthFunc, after.depthFunc);
    cmp("cull mode", cullMode, after.cullMode);
    cmp("front face", frontFace, after.frontFace);
    for (int i = 0; i < 4; ++i) {
        cmp("colour mask " + std::to_string(i), colourMask[i], after.colourMask[i]);
    }
    cmp("depth mask", depthMask, after.depthMask);
    cmp("polygon mode", polygonMode, after.polygonMode);
    cmp("draw framebuffer", drawFbo, after.drawFbo);
    cmp("read framebuffer", readFbo, after.readFbo);
    for (int i = 0; i < 4; ++i) {
        cmp("viewport[" + std::to_string(i) + "]", viewport[i], after.viewport[i]);
    }
    // The box has no effect while the test is off, so it is compared when both snapshots have the
    // test on.
    if (scissorTest && after.scissorTest) {
        for (int i = 0; i < 4; ++i) {
            cmp("scissor box[" + std::to_string(i) + "]", scissorBox[i], after.scissorBox[i]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        // Bit for bit: the host reads back exactly what it set.
        if (std::memcmp(&clearColour[i], &after.clearColour[i], sizeof(float)) != 0) {
            // to_string prints six decimals, so a tiny difference can show the same number on both
            // sides of the arrow.
            out.push_back("clear colour[" + std::to_string(i) +
                          "]: " + std::to_string(clearColour[i]) + " -> " +
                          std::to_string(after.clearColour[i]));
        }
    }
    return out;
}

}  // namespace fxhost
