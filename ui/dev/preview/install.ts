import { DemoBackend } from './backend';
import { installDemo } from './demo';

declare global {
  interface Window {
    // Set by a test before the page's scripts run: called with the backend before the
    // interface starts, to script answers for its start-up calls.
    __PEL_DEV_MOCK_SETUP__?: ((backend: DemoBackend) => void)[];
  }
}

const backend = new DemoBackend();
installDemo(backend);
for (const setup of window.__PEL_DEV_MOCK_SETUP__ ?? []) setup(backend);
Object.defineProperty(window, '__PEL_DEV_MOCK__', { value: backend });
