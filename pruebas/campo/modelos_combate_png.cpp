// The PNG writer the tools' picture code uses, for the arena pictures.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
