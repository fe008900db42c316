# The Meshglobus fragment source, embedded as fx::glsl::kMeshglobusFS.
fx_embed_glsl(fx_glsl_meshglobus NAMESPACE fx::glsl SOURCES kMeshglobusFS meshglobus.glsl)
