// A header of the layer above: not the library's own.
#pragma once
