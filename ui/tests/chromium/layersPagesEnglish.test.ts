// The dialogs and menus of the other connection pages and the settings sections, in English: nothing covers their buttons at either window
// size in either theme (tests/support/layers.ts).
import { inject } from 'vitest';

import { useChromium } from '../support/chromium';
import { describeTours } from '../support/layers';
import { pageAreas } from '../support/layerAreas';

describeTours(useChromium(), inject('previewUrl'), 'en', pageAreas);
