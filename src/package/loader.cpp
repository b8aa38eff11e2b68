// Not written yet.
namespace polderix {}
