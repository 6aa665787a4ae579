// The generated resource module: registers the embedded logo and dialog
// layouts in the memory file system and loads the layouts. Call once, after
// the toolkit's XRC handlers are registered and before any dialog is built.
#pragma once

void InitXmlResource();
