// The dialogs and menus of the hosts page with the host sheet and its two questions, in Russian: nothing covers their buttons at either window
// size in either theme (tests/support/layers.ts).
import { inject } from 'vitest';

import { useChromium } from '../support/chromium';
import { describeTours } from '../support/layers';
import { hostAreas } from '../support/layerAreas';

describeTours(useChromium(), inject('previewUrl'), 'ru', hostAreas);
