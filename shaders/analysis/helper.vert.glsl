#version 410 core
// Helper vertex stage shared by every helper pass of the framework (analysis passes, copy and
// blit). Hands the full-screen quad's uv (0..1 across the target, origin lower left) to the
// fragment stage.
// Attributes: location 0 vPosition (vec4), location 1 vUV (vec2), as the screen quad feeds them.
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;

out vec2 uv;

void main() {
    uv = vUV;
    gl_Position = vPosition;
}
