// Placeholder until the suite support lands.
namespace golden {}
