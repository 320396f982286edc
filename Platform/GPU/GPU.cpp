// Placeholder translation unit until the layer lands.
namespace gpu {}
