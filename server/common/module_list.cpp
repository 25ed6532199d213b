// Intentionally small: the ordered start-up list of the framework's modules
// lives in orvModules.cpp once the modules exist.
