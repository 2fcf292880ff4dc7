import { describe, expect, it } from 'vitest'
import {
  CACHE_OPTIONS,
  DATABASE_OPTIONS,
  NODE_VERSIONS,
  PACKAGE_MANAGERS,
  PHP_VERSIONS,
  QUEUE_OPTIONS,
  WEB_SERVER_OPTIONS,
  cacheLabel,
  databaseLabel,
  queueConnectionLabel,
  queueLabel,
  stackLabel,
} from '../src/vocabulary.js'

const pairs = (table) => table.map(({ value, label }) => `${value}=${label}`).join(' ')

describe('project vocabulary', () => {
  it.each([
    [DATABASE_OPTIONS, 'postgresql=PostgreSQL mysql=MySQL mariadb=MariaDB sqlite=SQLite none=None'],
    [CACHE_OPTIONS, 'redis=Redis valkey=Valkey database=Database file=File none=None'],
    [QUEUE_OPTIONS, 'redis=Redis database=Database rabbitmq=RabbitMQ none=None'],
    [WEB_SERVER_OPTIONS, 'auto=Auto nginx=nginx caddy=Caddy'],
    [PHP_VERSIONS, '8.2=8.2 8.3=8.3 8.4=8.4 8.5=8.5'],
    [NODE_VERSIONS, '20=20 22=22 24=24'],
    [PACKAGE_MANAGERS, 'npm=npm pnpm=pnpm yarn=yarn'],
  ])('option table %#, in display order', (table, expected) => {
    expect(pairs(table)).toBe(expected)
  })

  it.each([
    [stackLabel, 'javascript', 'JavaScript'],
    [stackLabel, 'laravel', 'Laravel'],
    [stackLabel, 'rails', 'Laravel'],
    [databaseLabel, 'mariadb', 'MariaDB'],
    [databaseLabel, 'oracle', 'oracle'],
    [cacheLabel, 'valkey', 'Valkey'],
    [cacheLabel, 'memcached', 'memcached'],
    [queueLabel, 'rabbitmq', 'RabbitMQ'],
    [queueLabel, 'sqs', 'sqs'],
    [queueConnectionLabel, 'sync', 'Sync'],
    [queueConnectionLabel, 'database', 'Database'],
    [queueConnectionLabel, 'beanstalkd', 'beanstalkd'],
  ])('%o(%s) is "%s"', (label, value, expected) => {
    expect(label(value)).toBe(expected)
  })
})
