// A small harness for testing GLSL passes on a real headless OpenGL 4.1 core context (EGL
// surfaceless; Mesa llvmpipe in CI). A test builds a program from vertex and fragment text,
// uploads tiny float textures, draws one full-screen quad into a float target and reads the
// target back as floats to compare with values worked out by hand.
//
// Conventions:
// - Every function below needs the process-wide context current: derive the fixture from
//   `fxtest::GLTest` (or call `EnsureContext` first). The context is made once per process and
//   lives until exit; GL objects made by tests are released by their RAII owners.
// - Texel data is RGBA floats, 4 per texel, row 0 at the BOTTOM of the texture (GL order),
//   texel (x, y) at index 4 * (y * width + x). The texel centre of (x, y) has the coordinate
//   ((x + 0.5) / width, (y + 0.5) / height).
// - Every texture has linear filtering and clamp-to-edge wrapping, like the framework's targets,
//   and can be both sampled and drawn into.
// - The quad feeds `vPosition` (vec4, location 0) and `vUV` (vec2, location 1): uv runs 0..1
//   across the target, origin lower left.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fxtest {

// Creates the process-wide context once (thread-safe) and makes it current on the calling
// thread. Returns false with the reason in `error` when no context can be made.
bool EnsureContext(std::string& error);

// Fixture for GL tests: fails the test (fatally, before the body runs) without a context.
class GLTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

// Texture storage formats the framework uses: pictures, fields, simulation state.
enum class Format { kRGBA8, kRGBA16F, kRGBA32F, kR16F };  // kR16F keeps red alone

struct Rgba {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    float operator[](int channel) const;  // 0..3 = r, g, b, a
};

// A float copy of a texture's level 0, bottom row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // 4 * width * height floats
    Rgba At(int x, int y) const;
};

// A GL_TEXTURE_2D with its own framebuffer (colour attachment 0). Move-only; deletes its GL
// names on destruction (the context must still be current then, as it is inside a test).
class Texture {
  public:
    Texture() = default;
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;

    unsigned Id() const { return texture_; }
    unsigned Framebuffer() const { return framebuffer_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    Format StorageFormat() const { return format_; }
    explicit operator bool() const { return texture_ != 0 && framebuffer_ != 0; }

    // Replaces the contents (4 * width * height floats, bottom row first). RGBA8 clamps to 0..1
    // and quantises to 1/255; RGBA16F rounds to half precision.
    void Upload(std::span<const float> rgba);

  private:
    friend Texture MakeTexture(int, int, Format, std::span<const float>);
    void Release() noexcept;
    unsigned texture_ = 0;
    unsigned framebuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    Format format_ = Format::kRGBA32F;
};

// Makes a texture of any size. With empty `rgba` the contents are zero. Records a test failure
// (and returns an empty texture) if GL rejects it.
Texture MakeTexture(int width, int height, Format format, std::span<const float> rgba = {});
// A texture whose texel (x, y) is fill(x, y).
Texture MakeTexture(int width, int height, Format format,
                    const std::function<Rgba(int x, int y)>& fill);
// A texture with every texel the same.
Texture MakeConstant(int width, int height, Format format, Rgba value);

// A linked program; move-only, deleted on destruction.
class Program {
  public:
    Program() = default;
    Program(unsigned id, std::string name) : id_(id), name_(std::move(name)) {}
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program(Program&& other) noexcept;
    Program& operator=(Program&& other) noexcept;

    unsigned Id() const { return id_; }
    const std::string& Name() const { return name_; }
    explicit operator bool() const { return id_ != 0; }

    // Uniform setters by name (no need to bind the program). They return false when the
    // program has no active uniform of that name: the compiler drops unused uniforms, so that is
    // not an error by itself; tests that depend on a uniform can EXPECT_TRUE the result.
    bool Set(const char* name, float x) const;
    bool Set(const char* name, float x, float y) const;
    bool Set(const char* name, float x, float y, float z) const;
    bool Set(const char* name, float x, float y, float z, float w) const;
    bool SetInt(const char* name, int value) const;
    bool SetSampler(const char* name, int unit) const { return SetInt(name, unit); }

  private:
    int Location(const char* name) const;
    unsigned id_ = 0;
    std::string name_;
};

// Compiles and links without touching gtest. On failure returns false and writes the stage's
// or linker's info log, prefixed with the program's name, to `log`.
bool TryBuildProgram(std::string_view name, std::string_view vertex, std::string_view fragment,
                     Program& out, std::string& log);
// Compiles and links; on failure records a test failure naming the program with its info log
// and returns an empty program (check it with ASSERT_TRUE(program)).
Program BuildProgram(std::string_view name, std::string_view vertex, std::string_view fragment);

// Binds `texture` to texture unit `unit` (GL_TEXTURE0 + unit) as a GL_TEXTURE_2D.
void BindTexture(int unit, const Texture& texture);

// One sampler input of a draw: the texture goes to `unit` (or to its position in the list when
// unit < 0) and the sampler uniform `name` is set to that unit.
struct Input {
    const char* name;
    const Texture& texture;
    int unit = -1;
};

// Draws the full-screen quad with `program` into `target` over its whole size (viewport
// 0, 0, width, height), after binding `inputs`. Drawing into a texture that is also an input
// is undefined in GL: use a second texture (ping-pong). Leaves unit 0 active, no program and
// framebuffer 0 bound; records a test failure on a GL error.
void Draw(const Program& program, Texture& target, std::initializer_list<Input> inputs = {});

// Reads the whole texture back as floats (RGBA8 comes back normalised to 0..1).
Image ReadBack(const Texture& texture);

// Records a test failure naming `where` for every pending GL error; true when there was none.
bool ExpectNoGLError(std::string_view where);

// The coordinate of the centre of texel `i` along an axis of `size` texels.
inline float TexelCentre(int i, int size) {
    return (static_cast<float>(i) + 0.5f) / size;
}

}  // namespace fxtest
