import { act } from '@testing-library/react';

// Lets the fake bridge's answers and the effects they start run to their end.
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
