// Placeholder until the suite support lands.
