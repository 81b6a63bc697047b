// The demo preview's entry: the stand-in for the core goes in place first, then the
// interface's own module runs exactly as inside the host.
import './install';
import '../../src/main';
