# fx_assembly: builds the main, pre and state program texts from an effect's source, the shader
# library and the wrapper. Pure text work: no GL; of the SDK only its fixed program texts and its
# define lines (ffgl_sdk_text).
add_library(fx_assembly STATIC ${CMAKE_CURRENT_LIST_DIR}/assembly.cpp)
# Its users see the SDK's program texts (sdk/ffglqs/program_text.h) as it does: the fragment
# source of an assembled text is the SDK's FragmentSource.
target_include_directories(fx_assembly PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(fx_assembly PUBLIC ffgl_sdk_text PRIVATE fx_forms fx_glsl_library fx_glsl_wrapper
                                          fx_warnings)
