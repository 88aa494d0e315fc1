// A library that does nothing: the tests load copies of it by name to see where a search looks.
extern "C" __declspec(dllexport) int SearchPlantMark() { return 1; }
